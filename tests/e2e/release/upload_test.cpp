// release upload: platform and arch spellings, the form, and the advice read
// off what the registry stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "support/case_groups.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
// name, file name ("" for a text part), content
using Part = std::tuple<std::string, std::string, std::string>;

// Runs the upload command end to end against a fake registry and checks which form parts were
// posted, what reached standard error and which hints came back in the JSON output. A test that
// expects a request first sets the reply for the assets route, runs the command, then reads the
// recorded request back as a list of parts. Tests that expect a local stop set no reply and look
// for an empty request log or a refusal. Relative paths on the command line resolve against the
// working directory and the tool.bin file that the setup prepares.
const std::string ASSETS = "/api/packages/acme/tool/1.0/assets";

// The text is compared for equality, so any change of wording in the command breaks the advice
// tests. The argument is the folded platform without its arch: "macos-arm64" gives 'macos', and no
// --platform gives 'any'.
std::string asset_model(const std::string& os) {
    return "uploaded a downloadable asset tagged '" + os +
           "'. Release assets are anonymously downloadable but are NOT pulled into `pkg install` (install fetches "
           "only the consumer-platform package: manifest + scripts + bundled skills). Tag each binary's platform so "
           "e.g. a windows installer is never dragged onto a linux install.";
}

class ReleaseUpload : public RegistryTest {
protected:
    // The base setup comes first so that whatever it prepares is in place before env is used here.
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(env.home());
        // The s suffix keeps all five bytes. As a plain literal the text would end at the embedded
        // null and only "BIN" would be written, so the tests could not show that binary content
        // survives.
        std::ofstream(env.home() / "tool.bin", std::ios::binary) << "BIN\x00\x01"s;
    }
    // The extra arguments land between the version and --json, so callers put options first and
    // file paths last. With --json the output can be parsed for data and hints.
    RunResult upload(std::vector<std::string> extra) {
        std::vector<std::string> args = {"release", "upload", "acme/tool", "1.0"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--json");
        return env.run(args);
    }
    // Also checks that exactly one upload was made. It uses EXPECT because ASSERT needs a void
    // function, so the empty case is guarded before the first request is indexed. A part without a
    // file name gets "", which lets text and file parts be compared as one type.
    std::vector<Part> sent_parts() {
        auto reqs = registry.requests_to("POST", ASSETS);
        EXPECT_EQ(reqs.size(), 1u);
        std::vector<Part> parts;
        if (!reqs.empty())
            for (const FormPart& p : reqs[0].parts) parts.emplace_back(p.name, p.filename.value_or(""), p.content);
        return parts;
    }
};

// An empty error marks an accepted spelling. Then an absent platform or arch means that the part
// must not be sent at all. For a refused spelling those two fields are not looked at.
struct SpellingCase {
    std::vector<std::string> options;
    std::optional<std::string> platform;  // the "platform" part sent
    std::optional<std::string> arch;      // the "arch" part sent
    std::string error;                    // when refused
};

// "Linux-AMD64" is lowered and split at the hyphen into linux and amd64, and amd64 folds to x64.
// Folding comes before the conflict check, so "linux-x86_64" agrees with --arch amd64, while x64
// against arm64 is refused. Under --arch a hyphen does not split: " X86-64 " is trimmed and
// becomes x64.
std::vector<SpellingCase> spelling_cases() {
    // Some longer names pass, such as "darwin23" and "linuxmusl", but "anything" is not taken for
    // any. The platform refusal quotes the input as typed, so ' Ma' keeps its space and capital,
    // while the arch refusal quotes the trimmed lower-case form: " I686 " is reported as 'i686'.
    return {
        {{"--platform", "Linux-AMD64"}, "linux", "x64", ""},
        {{"--platform", "darwin", "--arch", "aarch64"}, "macos", "arm64", ""},
        {{"--platform", "linux-x86_64", "--arch", "amd64"}, "linux", "x64", ""},
        {{"--platform", " WIN "}, "windows", std::nullopt, ""},
        {{"--platform", "linuxmusl"}, "linux", std::nullopt, ""},
        {{"--platform", "darwin23"}, "macos", std::nullopt, ""},
        {{"--platform", "macosx"}, "macos", std::nullopt, ""},
        {{"--platform", "OSX"}, "macos", std::nullopt, ""},
        {{"--platform", "win32-arm64"}, "windows", "arm64", ""},
        {{"--platform", "ANY-Universal"}, "any", "universal", ""},
        {{"--arch", " X86-64 "}, std::nullopt, "x64", ""},
        {{"--arch", "any"}, std::nullopt, "any", ""},
        {{"--platform", "linux-x64", "--arch", "arm64"},
         std::nullopt,
         std::nullopt,
         "conflicting arch: --platform says 'x64' but --arch says 'arm64' -- pass one or make them agree"},
        {{"--platform", "freebsd"},
         std::nullopt,
         std::nullopt,
         "invalid platform 'freebsd': use any | windows | macos | linux"},
        {{"--platform", " Ma"},
         std::nullopt,
         std::nullopt,
         "invalid platform ' Ma': use any | windows | macos | linux"},
        {{"--platform", "anything"},
         std::nullopt,
         std::nullopt,
         "invalid platform 'anything': use any | windows | macos | linux"},
        {{"--platform", "-x64"},
         std::nullopt,
         std::nullopt,
         "invalid platform '-x64': use any | windows | macos | linux"},
        {{"--platform", "linux-"}, std::nullopt, std::nullopt, "invalid arch '': use x64 | arm64 | universal | any"},
        {{"--platform", "Linux-ARM"},
         std::nullopt,
         std::nullopt,
         "invalid arch 'arm': use x64 | arm64 | universal | any"},
        {{"--arch", " I686 "}, std::nullopt, std::nullopt, "invalid arch 'i686': use x64 | arm64 | universal | any"},
        {{"--platform", "linux", "--arch", "sparc"},
         std::nullopt,
         std::nullopt,
         "invalid arch 'sparc': use x64 | arm64 | universal | any"},
    };
}

using UploadSpellings = GroupsOf<ReleaseUpload, SpellingCase>;

// One run covers a whole group of cases on the same fixture, so the state of the registry has to
// be reset between them.
TEST_P(UploadSpellings, PlatformAndArchSpellingsFoldOrFail) {
    for (const SpellingCase& c : GetParam().cases) {
        SCOPED_TRACE(joined(c.options));
        // Without this, requests of earlier cases would add to the count in sent_parts.
        registry.clear_requests();
        // Only a spelling that is sent sets up the route: a group of refusals never requests it.
        if (c.error.empty()) registry.on("POST", ASSETS, Reply::json(200, {{"assets", Json::array()}}));
        std::vector<std::string> options = c.options;
        options.push_back("tool.bin");
        RunResult r = upload(options);
        if (!c.error.empty()) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err_json()["data"]["error"], c.error);
            // A bad spelling has to be caught before anything goes over the network.
            EXPECT_TRUE(registry.requests().empty());
            continue;
        }
        // A failure here returns from the test, so the remaining cases of the group do not run.
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<Part> expected;
        // The lists are compared whole and in order: platform, arch, then the file. A part that
        // was left out here but sent anyway therefore fails the case.
        if (c.platform) expected.emplace_back("platform", "", *c.platform);
        if (c.arch) expected.emplace_back("arch", "", *c.arch);
        expected.emplace_back("files", "tool.bin", "BIN\x00\x01"s);
        EXPECT_EQ(sent_parts(), expected);
    }
}

// The label splits the table into accepted and refused spellings, which keeps the two kinds of
// case in separate runs.
INSTANTIATE_TEST_SUITE_P(ReleaseUpload, UploadSpellings,
                         ::testing::ValuesIn(grouped(spelling_cases(),
                                                     [](const SpellingCase& c) { return c.error.empty() ? "folded" : "refused"; })),
                         group_name);

// A directory or missing path is skipped with a note and does not fail the upload as long as a
// regular file remains.
TEST_F(ReleaseUpload, SendsEachRegularFileUnderItsLastComponentAndSkipsTheRest) {
    fs::create_directories(env.home() / "dist" / "sub");
    std::ofstream(env.home() / "dist" / "a.tar.gz") << "A";
    registry.on("POST", ASSETS, Reply::json(200, {{"assets", Json::array()}}));
    RunResult r = upload({"dist/a.tar.gz", "dist/sub", "missing.exe", "tool.bin", "dist/a.tar.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "skip (not a file): dist/sub\nskip (not a file): missing.exe\n");
    // Five paths less two skipped leave three parts in one request, in command line order. The
    // repeated archive is sent twice, and the "dist/" prefix is dropped from its name.
    EXPECT_EQ(sent_parts(),
              (std::vector<Part>{
                  {"files", "a.tar.gz", "A"}, {"files", "tool.bin", "BIN\x00\x01"s}, {"files", "a.tar.gz", "A"}}));
}

TEST_F(ReleaseUpload, NothingIsSentWithoutARegularFile) {
    fs::create_directories(env.home() / "dist");
    RunResult r = upload({"--platform", "linux", "dist", "nope.bin"});
    EXPECT_EQ(r.status, 1);
    // Standard error holds the plain skip notes followed by the JSON error, so the text is cut at
    // the first brace and each half is checked separately.
    EXPECT_EQ(r.err.substr(0, r.err.find('{')), "skip (not a file): dist\nskip (not a file): nope.bin\n");
    EXPECT_EQ(Json::parse(r.err.substr(r.err.find('{')))["data"]["error"],
              "no files uploaded (none of the given paths were files)");
    EXPECT_TRUE(registry.requests().empty());
}

// The readable tool.bin comes first on each line, which shows that one unreadable file stops the
// whole upload instead of being skipped.
TEST_F(ReleaseUpload, AFileThatCannotBeReadIsNamedAndNothingIsSent) {
    struct Case {
        std::string path;
        std::string error;
    };
    // Its size reads as a regular file's, but no byte of it can be read.
    std::vector<Case> cases = {{"/proc/self/mem", "reading /proc/self/mem: Input/output error (os error 5)"}};
    // Root can read a file whatever its permission bits say, so this case would not fail for that
    // user and is added only for others.
    if (::geteuid() != 0) {
        std::ofstream(env.home() / "secret.bin") << "S";
        fs::permissions(env.home() / "secret.bin", fs::perms::none);
        cases.push_back({"secret.bin", "reading secret.bin: Permission denied (os error 13)"});
    }
    for (const Case& c : cases) expect_refused_locally({"release", "upload", "acme/tool", "1.0", "tool.bin", c.path}, c.error);
}

// The answer serves twice: it is what the registry replies and what the command must print back as
// data. A null detail skips the check of the last hint.
struct UploadAdviceCase {
    const char* name;
    std::vector<std::string> options;
    Json answer;
    std::string os;                  // named by the asset model hint
    std::vector<std::string> codes;  // in order
    Json detail;                     // the message (and command) of the last local hint
};

TEST_F(ReleaseUpload, AdviceFollowsWhatTheRegistryStored) {
    // An arch of "any" and a missing arch both count as unset, so a.sh and b.bin are named in the
    // advice and c.bin is not. The entry with a numeric file name and the bare string must be
    // passed over without an error.
    const Json untagged = {{"assets",
                            {{{"filename", "a.sh"}, {"arch", "any"}},
                             {{"filename", "b.bin"}},
                             {{"filename", "c.bin"}, {"arch", "x64"}},
                             {{"filename", 7}, {"arch", "any"}},
                             "odd"}}};
    // The asset model hint comes first in every case. Asking for linux when "any" was stored reads
    // "linux/(unset)" against "any/none". With macos/arm64 asked, ok.bin matches and is not
    // listed, and the asset without a file name appears as "?". An axis that was not asked for is
    // not compared, so a stored windows raises nothing when only --arch was given.
    const std::vector<UploadAdviceCase> cases = {
        {"no arch anywhere",
         {},
         untagged,
         "any",
         {"RELEASE_ASSET_MODEL", "ARCH_UNSET"},
         {{"message",
           "stored with arch 'any': a.sh, b.bin -- no --arch was given and the filename carried no arch, so "
           "the asset makes no arch claim"}}},
        {"the registry judged the arch itself",
         {},
         [&] {
             // Works on a copy because the shared answer is const. The registry's own arch hint is
             // passed on and takes the place of the local ARCH_UNSET.
             Json a = untagged;
             a["hints"] = {{{"level", "info"}, {"code", "ARCH_GUESSED"}, {"message", "guessed x64 from the name"}}};
             return a;
         }(),
         "any",
         {"RELEASE_ASSET_MODEL", "ARCH_GUESSED"},
         nullptr},
        {"every asset claims an arch",
         {},
         {{"assets", {{{"filename", "c.bin"}, {"arch", "arm64"}}}}},
         "any",
         {"RELEASE_ASSET_MODEL"},
         nullptr},
        {"arch honoured, no platform asked",
         {"--arch", "x64"},
         {{"assets", {{{"filename", "app.exe"}, {"platform", "windows"}, {"arch", "x64"}}}}},
         "any",
         {"RELEASE_ASSET_MODEL"},
         nullptr},
        {"platform not applied",
         {"--platform", "linux"},
         {{"assets", {{{"filename", "tool.bin"}, {"platform", "any"}}}}},
         "linux",
         {"RELEASE_ASSET_MODEL", "ARCH_UNSET", "ASSET_TAG_NOT_APPLIED"},
         {{"message", "asked for linux/(unset) but the registry stored: tool.bin (stored any/none)"},
          {"cmd", "orik-wiki release platform acme/tool 1.0 <platform> --from any"}}},
        {"arch not applied",
         {"--platform", "macos-arm64"},
         {{"assets",
           {{{"filename", "ok.bin"}, {"platform", "macos"}, {"arch", "arm64"}},
            {{"platform", "macos"}, {"arch", "x64"}}}}},
         "macos",
         {"RELEASE_ASSET_MODEL", "ASSET_TAG_NOT_APPLIED"},
         {{"message", "asked for macos/arm64 but the registry stored: ? (stored macos/x64)"},
          {"cmd", "orik-wiki release platform acme/tool 1.0 <platform> --from any"}}},
        {"an answer without a list", {"--arch", "arm64"}, {{"ok", true}}, "any", {"RELEASE_ASSET_MODEL"}, nullptr},
    };
    for (const UploadAdviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one route, so each sets its own answer before its run. The 201 shows that
        // success is not tied to 200.
        registry.on("POST", ASSETS, Reply::json(201, c.answer));
        std::vector<std::string> options = c.options;
        options.push_back("tool.bin");
        RunResult r = upload(options);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        // The answer is printed unchanged, odd entries and the registry's own hints included.
        EXPECT_EQ(out["data"], c.answer);
        std::vector<std::string> codes;
        for (const Json& h : out["hints"]) codes.push_back(h["code"]);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(out["hints"][0]["message"], asset_model(c.os));
        if (!c.detail.is_null()) {
            const Json& last = out["hints"].back();
            // Only the keys listed in detail are compared, so a case can leave out the command or
            // the advice text.
            for (const auto& [key, value] : c.detail.items()) EXPECT_EQ(last[key], value) << key;
        }
    }
}

// Checks the whole hint, where the table above looks only at its message. The stored asset has no
// arch field, yet the text reports it as 'any'. The hint sits at index 1, after the asset model.
TEST_F(ReleaseUpload, ArchUnsetCarriesItsAdvice) {
    registry.on("POST", ASSETS, Reply::json(200, {{"assets", {{{"filename", "tool.bin"}}}}}));
    RunResult r = upload({"tool.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["hints"][1],
              (Json{{"level", "warn"},
                    {"code", "ARCH_UNSET"},
                    {"message",
                     "stored with arch 'any': tool.bin -- no --arch was given and the filename carried no "
                     "arch, so the asset makes no arch claim"},
                    {"action",
                     "if it is a compiled binary, tag it: --arch x64 | arm64 | universal (raw uname -m is "
                     "folded). An 'any' binary is served to every arch, so an arm64 host can be handed the "
                     "x64 build. If it genuinely is arch-agnostic (a script), 'any' is correct -- ignore "
                     "this."}}));
}

TEST_F(ReleaseUpload, RefusedUploadPrintsTheErrorEnvelope) {
    const Json too_big = {{"error", "asset too large"}, {"code", "PAYLOAD_TOO_LARGE"}};
    registry.on("POST", ASSETS, Reply::json(413, too_big));
    expect_refused(upload({"tool.bin"}), 413, too_big);
}

}  // namespace
}  // namespace orik::test
