// release create/list/view/assets/notes/platform/edit/delete-asset/delete
// against the fake registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/case_groups.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Drives the release verbs from the command line and checks the request each sends, the answer it
// prints and the refusals it makes before sending. Rows of expected requests go through
// expect_forwarded with one shared answer, mistakes caught locally through expect_refused_locally,
// and registry errors through expect_refused. Routes under /api/pages accept a bare name such as
// alice, while those under /api/packages need owner/slug, and several tests depend on that split.
// The fixture itself only adds a way to put input files in the home directory.
class ReleaseVerbs : public RegistryTest {
protected:
    // Binary mode keeps bytes such as a lone \xE9 as given. The stream is a temporary that closes
    // at the end of its statement, so the file is complete before its path is handed to a command.
    std::string write_file(const std::string& name, const std::string& text) {
        auto path = env.home() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

// The slug appears twice, once in the complaint and once in the suggested search command, and both
// must match what was typed.
std::string bare_slug_refusal(const std::string& verb, const std::string& slug) {
    return "`release " + verb + "` needs an owner-qualified reference (<owner>/<slug>), got the bare slug '" + slug +
           "'. Bare slugs misparse on the release routes and come back as a confusing \"not found\". Find the owner "
           "with: orik-wiki discover search -q " +
           slug;
}

// One answer is enough for every verb, since these tests check that it is passed through and not
// what it means.
const Json kReleaseAnswer = {{"version", "1.0"}, {"assets", Json::array()}};

// The reference splits at its first slash, so "team/tools/x" is owner team and slug tools/x. The
// second slash is sent as %2F to keep the slug a single path segment. In the same way "+" becomes
// %2B in a version and a space becomes %20 in a file name.
std::vector<RouteCase> release_route_cases() {
    // Options that were not given stay out of the body, but an empty --title is sent as "".
    // Platform names fold as they do for upload, with " Linux " becoming linux and WIN32 windows,
    // and --from falls back to any. Only --force adds a query to the delete route; --confirm never
    // reaches the registry.
    return {
        {{"release", "list", "alice"}, "GET", "/api/pages/alice/releases", std::nullopt},
        {{"release", "list", "team/tools/x"}, "GET", "/api/pages/team/tools%2Fx/releases", std::nullopt},
        {{"release", "view", "acme/tool", "1.0.0+build.5"},
         "GET",
         "/api/pages/acme/tool/releases/1.0.0%2Bbuild.5",
         std::nullopt},
        {{"release", "create", "alice", "1.0"}, "POST", "/api/pages/alice/releases", R"({"version":"1.0"})"},
        {{"release", "create", "acme/tool", "1.0", "--binary-path", "bin/x", "--changelog", "c", "--title", ""},
         "POST",
         "/api/pages/acme/tool/releases",
         R"({"version":"1.0","title":"","changelog":"c","binary_path":"bin/x"})"},
        {{"release", "assets", "team/tools/x", "2.0"}, "GET", "/api/packages/team/tools%2Fx/2.0/assets", std::nullopt},
        {{"release", "notes", "acme/tool", "1.0", "-m", "hi there"},
         "PUT",
         "/api/packages/acme/tool/1.0/notes",
         R"({"notes":"hi there"})"},
        {{"release", "platform", "acme/tool", "1.0", "darwin"},
         "PUT",
         "/api/packages/acme/tool/1.0/platform",
         R"({"platform":"macos","from":"any"})"},
        {{"release", "platform", "acme/tool", "1.0", " Linux ", "--from", "WIN32"},
         "PUT",
         "/api/packages/acme/tool/1.0/platform",
         R"({"platform":"linux","from":"windows"})"},
        {{"release", "edit", "alice", "1.0", "--title", "T"},
         "PATCH",
         "/api/pages/alice/releases/1.0",
         R"({"title":"T"})"},
        {{"release", "delete-asset", "acme/tool", "1.0", "my tool.exe"},
         "DELETE",
         "/api/packages/acme/tool/1.0/assets/my%20tool.exe",
         std::nullopt},
        {{"release", "delete", "acme/tool", "2.0.0", "--confirm"},
         "DELETE",
         "/api/packages/acme/tool/releases/2.0.0",
         std::nullopt},
        {{"release", "delete", "o/p", "2.0.0", "--force", "--confirm"},
         "DELETE",
         "/api/packages/o/p/releases/2.0.0?force=true",
         std::nullopt},
    };
}

using ReleaseRoutes = GroupsOf<ReleaseVerbs, RouteCase>;

TEST_P(ReleaseRoutes, EachVerbSendsItsRequestAndPrintsTheAnswer) {
    for (const RouteCase& c : GetParam().cases) expect_forwarded(registry, env, c, kReleaseAnswer);
}

// The rows are grouped by the label that verb_of gives each of them.
INSTANTIATE_TEST_SUITE_P(ReleaseVerbs, ReleaseRoutes,
                         ::testing::ValuesIn(grouped(release_route_cases(), verb_of)),
                         group_name);

// The texts read from files named by absolute paths.
TEST_F(ReleaseVerbs, NotesAndChangelogFilesAreSentAsRead) {
    // The blank line, the two-byte UTF-8 character and the final newline must all arrive in the
    // request, so trimming or re-encoding the text would fail here.
    std::string notes = write_file("notes.md", "# 1.0\n\nfixed \xC3\xA9 things\n");
    std::string changelog = write_file("changes.md", "from the file");
    // Both rows also give the text inline, and the file wins: "ignored" and "typed" must not
    // appear in the body.
    const std::vector<RouteCase> cases = {
        {{"release", "notes", "acme/tool", "1.0", "--message", "ignored", "--file", notes},
         "PUT",
         "/api/packages/acme/tool/1.0/notes",
         "{\"notes\":\"# 1.0\\n\\nfixed \xC3\xA9 things\\n\"}"},
        {{"release", "edit", "acme/tool", "1.0", "--changelog-file", changelog, "--changelog", "typed", "--title", "T"},
         "PATCH",
         "/api/pages/acme/tool/releases/1.0",
         R"({"title":"T","changelog":"from the file"})"},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c, kReleaseAnswer);
}

// A pipe on standard input, named as the file to read, is the user's own
// stream: read as a file of theirs would be.
TEST_F(ReleaseVerbs, APipeOnStandardInputIsReadAsTheNamedFile) {
    // The two paths are different names for standard input. The rows carry --json themselves
    // because they are run directly, which is what allows text to be piped in.
    const std::vector<RouteCase> cases = {
        {{"release", "notes", "acme/tool", "1.0", "--file", "/dev/stdin", "--json"},
         "PUT",
         "/api/packages/acme/tool/1.0/notes",
         R"({"notes":"piped \u00e9\n"})"},
        {{"release", "edit", "acme/tool", "1.0", "--changelog-file", "/dev/fd/0", "--json"},
         "PATCH",
         "/api/pages/acme/tool/releases/1.0",
         R"({"changelog":"piped \u00e9\n"})"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The count of one below is meant for this case alone.
        registry.clear_requests();
        registry.on(c.method, c.target, Reply::json(200, kReleaseAnswer));
        RunResult r = env.run(c.args, "piped \xC3\xA9\n");
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(registry.requests().size(), 1u);
        EXPECT_EQ(registry.requests()[0].json(), Json::parse(*c.body));
    }
}

// The refusals carry a code, and both the status and the body have to come through to the user for
// a PUT as well as a DELETE.
TEST_F(ReleaseVerbs, RegistryRefusalsPrintTheErrorEnvelope) {
    const Json gone = {{"error", "no such version"}, {"code", "NOT_FOUND"}};
    registry.on("PUT", "/api/packages/acme/tool/9.9/notes", Reply::json(404, gone));
    expect_refused(env.run({"release", "notes", "acme/tool", "9.9", "-m", "x", "--json"}), 404, gone);
    const Json busy = {{"error", "depended on"}, {"code", "HAS_DEPENDENTS"}};
    registry.on("DELETE", "/api/packages/acme/tool/releases/1.0", Reply::json(409, busy));
    expect_refused(env.run({"release", "delete", "acme/tool", "1.0", "--confirm", "--json"}), 409, busy);
}

// The owner check comes before any look at the files: a.bin is never created, yet upload complains
// about the slug and not about a missing file.
TEST_F(ReleaseVerbs, BareSlugsAreRefusedOnPackageRoutesBeforeSending) {
    // The second member is the verb quoted in the message, so it must match the one on the command
    // line.
    const std::vector<std::pair<std::vector<std::string>, std::string>> lines = {
        {{"release", "assets", "alice", "1.0"}, "assets"},
        {{"release", "notes", "alice", "1.0", "-m", "x"}, "notes"},
        {{"release", "platform", "alice", "1.0", "linux"}, "platform"},
        {{"release", "delete-asset", "alice", "1.0", "a.bin"}, "delete-asset"},
        {{"release", "delete", "alice", "1.0", "--confirm"}, "delete"},
        {{"release", "download", "alice", "1.0"}, "download"},
        {{"release", "verify", "alice", "1.0"}, "verify"},
        {{"release", "upload", "alice", "1.0", "a.bin"}, "upload"},
    };
    for (const auto& [line, verb] : lines) expect_refused_locally(line, bare_slug_refusal(verb, "alice"));
}

// The bare slug alice draws this refusal and not the one about owners, so confirmation is checked
// first. --force does not stand in for --confirm.
TEST_F(ReleaseVerbs, DeleteNeedsItsConfirmation) {
    const std::string refusal =
        "refusing to delete release 1.0.0: this unpublishes the whole version (every platform's tarball + assets + "
        "tag) and re-points 'latest'. Re-run with --confirm.";
    expect_refused_locally({"release", "delete", "alice", "1.0.0"}, refusal);
    expect_refused_locally({"release", "delete", "acme/tool", "1.0.0", "--force"}, refusal);
}

TEST_F(ReleaseVerbs, NotesAndEditReadTheirTextBeforeSending) {
    std::string dir = (env.home()).string();
    // A lone \xE9 is é in Latin-1, but in UTF-8 it starts a longer sequence that never follows, so
    // the file cannot be decoded.
    std::string latin1 = write_file("latin1.md", "caf\xE9");
    // With neither --message nor --file there is no text to send, and the refusal names both ways
    // to give it.
    expect_refused_locally({"release", "notes", "acme/tool", "1.0"}, "provide --message \"...\" or --file notes.md");
    // The notes text is settled before the owner check.
    expect_refused_locally({"release", "notes", "alice", "1.0", "--file", "missing.md"},
                   "reading missing.md: No such file or directory (os error 2)");
    expect_refused_locally({"release", "notes", "acme/tool", "1.0", "--file", dir}, "reading " + dir + ": not a regular file");
    std::string fifo = (env.home() / "notes.pipe").string();
    // Nothing ever writes to this pipe. A plain open for reading would wait for a writer, so the
    // file type must be settled without blocking or the test would hang. Only a pipe on standard
    // input is accepted, as the earlier test shows.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expect_refused_locally({"release", "notes", "acme/tool", "1.0", "--file", fifo},
                   "reading " + fifo + ": not a regular file");
    // The texts expected from edit give only the reason, while those from notes also name the
    // path.
    expect_refused_locally({"release", "edit", "acme/tool", "1.0", "--changelog-file", fifo}, "not a regular file");
    expect_refused_locally({"release", "notes", "acme/tool", "1.0", "--file", latin1},
                   "reading " + latin1 + ": stream did not contain valid UTF-8");
    // An edit needs at least one field, otherwise it would send an empty change.
    expect_refused_locally({"release", "edit", "acme/tool", "1.0"},
                   "nothing to edit: pass --title and/or --changelog/--changelog-file");
    // The title alone would be enough for an edit, but an unreadable changelog still stops it, so
    // no half of the change is sent.
    expect_refused_locally({"release", "edit", "acme/tool", "1.0", "--title", "t", "--changelog-file", "missing.md"},
                   "No such file or directory (os error 2)");
    expect_refused_locally({"release", "edit", "acme/tool", "1.0", "--changelog-file", latin1},
                   "stream did not contain valid UTF-8");
}

// A "." or ".." segment can be resolved away when a URL is normalised, which would point the
// request at another route. Percent-encoding does not help because dots are not escaped, so such
// names are refused outright.
TEST_F(ReleaseVerbs, NamesThatWouldClimbOutOfTheirRouteAndPlatformMistakes) {
    // The file exists, so the upload line below can fail only on its version.
    std::string asset = write_file("tool.bin", "x");
    const std::string dots = "a path segment cannot be \".\" or \"..\"";
    expect_refused_locally({"release", "view", "acme/tool", ".."}, "invalid version \"..\": " + dots);
    expect_refused_locally({"release", "download", "acme/tool", "."}, "invalid version \".\": " + dots);
    expect_refused_locally({"release", "upload", "acme/tool", "..", asset}, "invalid version \"..\": " + dots);
    expect_refused_locally({"release", "delete-asset", "acme/tool", "1.0", ".."}, "invalid filename \"..\": " + dots);
    // The owner half of a reference falls under the same rule but has its own wording.
    expect_refused_locally({"release", "assets", "../tool", "1.0"},
                   "invalid reference \"../tool\": an owner or slug cannot be \".\" or \"..\"");
    // Upload accepts "linux-x64" and splits it. This verb sends no arch, so it refuses the
    // combined form instead of dropping half of it.
    expect_refused_locally({"release", "platform", "acme/tool", "1.0", "linux-x64"},
                   "'linux-x64' names an arch (x64) but this flag sets only the platform axis: pass --platform linux "
                   "and set the arch separately");
    // The --from value goes through the same platform check as the target.
    expect_refused_locally({"release", "platform", "acme/tool", "1.0", "linux", "--from", "freebsd"},
                   "invalid platform 'freebsd': use any | windows | macos | linux");
}

// The unavailable flag selects the expected outcome: a normal exit with a hint, or the usual
// refusal carrying the status and body.
struct UnavailableCase {
    std::vector<std::string> line;
    std::string method;
    std::string path;
    int status;
    Json body;
    bool unavailable;
};

// Separates a registry that lacks the route from one that has it and says no. The first is
// reported as unavailable with advice, the second as an ordinary error.
TEST_F(ReleaseVerbs, UndeployedRoutesAnswerUnavailable) {
    // The two bodies differ only in the code field, which is what tells the cases apart on a 404.
    const Json plain = {{"error", "not found"}};
    const Json coded = {{"error", "not found"}, {"code", "NOT_FOUND"}};
    const std::vector<std::string> edit = {"release", "edit", "acme/tool", "1.0", "--title", "t"};
    const std::vector<std::string> drop = {"release", "delete-asset", "acme/tool", "1.0", "a.bin"};
    const std::string edit_path = "/api/pages/acme/tool/releases/1.0";
    const std::string drop_path = "/api/packages/acme/tool/1.0/assets/a.bin";
    // For edit, 404 and 405 mean unavailable only when the body has no code. For delete-asset a
    // 405 means unavailable even with a code, while a coded 404 is a real refusal, such as a
    // missing asset. A 500 is an error even without a code.
    const std::vector<UnavailableCase> cases = {
        {edit, "PATCH", edit_path, 404, plain, true},  {edit, "PATCH", edit_path, 405, plain, true},
        {edit, "PATCH", edit_path, 404, coded, false}, {edit, "PATCH", edit_path, 405, coded, false},
        {edit, "PATCH", edit_path, 500, plain, false}, {drop, "DELETE", drop_path, 405, coded, true},
        {drop, "DELETE", drop_path, 404, plain, true}, {drop, "DELETE", drop_path, 404, coded, false},
    };
    // The suggested command repeats the reference and version from the command line, so it has to
    // change if the arguments above do.
    const Json edit_hint = {
        {"level", "warn"},
        {"code", "ENDPOINT_NOT_YET_AVAILABLE"},
        {"message",
         "general release-edit (PATCH /api/pages/:owner/:slug/releases/:version) is not live on this "
         "registry yet"},
        {"action", "edit the changelog with `release notes` or re-tag platform with `release platform`"},
        {"cmd", "orik-wiki release notes acme/tool 1.0 -m \"...\""}};
    // This hint has no cmd field, and the whole output is compared, so adding one would fail the
    // test.
    const Json drop_hint = {
        {"level", "warn"},
        {"code", "ENDPOINT_NOT_YET_AVAILABLE"},
        {"message", "this registry does not serve single-asset deletion (the route is live on prod)"},
        {"action", "re-upload the version's assets, or remove the whole release, until DELETE .../assets/:file ships"}};
    for (const UnavailableCase& c : cases) {
        SCOPED_TRACE(joined(c.line) + " answered " + std::to_string(c.status) + " " + c.body.dump());
        // Several rows share a method and path, so the answer is set again for each row before the
        // command runs.
        registry.on(c.method, c.path, Reply::json(c.status, c.body));
        std::vector<std::string> args = c.line;
        args.push_back("--json");
        RunResult r = env.run(args);
        if (!c.unavailable) {
            expect_refused(r, static_cast<std::uint16_t>(c.status), c.body);
            continue;
        }
        bool is_edit = c.method == "PATCH";
        // The data is built from the arguments and not from the registry's body, and only the
        // asset deletion adds a file name.
        Json data = is_edit ? Json{{"reference", "acme/tool"}, {"version", "1.0"}}
                            : Json{{"reference", "acme/tool"}, {"version", "1.0"}, {"filename", "a.bin"}};
        // An unavailable route is not a failure of the command, so it exits with 0 despite the 404
        // or 405.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json(), (Json{{"status", "unavailable"},
                                      {"data", data},
                                      {"hints", Json::array({is_edit ? edit_hint : drop_hint})}}));
    }
}

TEST_F(ReleaseVerbs, UsageErrorsSendNothing) {
    // Each line breaks one rule of the command line: an extra argument, a missing version, no file
    // to upload, an empty file path, a repeated option, an argument that is not UTF-8, an unknown
    // option, a value on a plain flag, and an unknown verb. An empty --title is valid, but an
    // empty --changelog-file is not. --msg is not taken as short for --message.
    const std::vector<std::vector<std::string>> lines = {
        {"release", "list", "alice", "1.0"},
        {"release", "view", "alice"},
        {"release", "upload", "acme/tool", "1.0"},
        {"release", "edit", "acme/tool", "1.0", "--changelog-file", ""},
        {"release", "create", "acme/tool", "1.0", "--title", "a", "--title", "b"},
        {"release", "create", "acme/tool", "1.0", "--title", "caf\xE9"},
        {"release", "notes", "acme/tool", "1.0", "--msg", "x"},
        {"release", "delete", "acme/tool", "1.0", "--confirm=false"},
        {"release", "publish", "acme/tool", "1.0"},
    };
    for (const auto& line : lines) expect_usage_error(line);
}

}  // namespace
}  // namespace orik::test
