// release download and verify: the filters, the digest checks, the files
// written, and names from the registry that must not lead outside --out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/child_process.hpp"
#include "support/long_names.hpp"
#include "support/release_assets.hpp"
#include "support/route_case.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Runs release download and verify against a fake registry, then checks the report, the files on
// disk and the addresses that were asked for. Each test gives list the assets to announce; serve
// registers the bytes of one and returns the address to put in its record. An address written out
// with no answer registered belongs to an asset that is missing or must not be requested. The
// upper helper turns a digest into one that differs only in letter case.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

class ReleaseDownload : public ReleaseAssetsTest {
protected:
    // Each good, bad and odd case of one asset list.
    Json mixed_assets() {
        const std::string good = "good bytes", other = "other bytes";
        // A digest is accepted with or without the `sha256-` prefix, but not in upper case.
        // gone.bin has an address that nothing answers, so it yields a 404. The last two have no
        // usable address, and the tests below expect them to be absent from the report altogether.
        return Json::array({
            asset("good.bin", serve("/dl/good", good), "sha256-" + hex_of(good)),
            asset("bare.bin", serve("/dl/bare", good), hex_of(good)),
            asset("bad.bin", serve("/dl/bad", other), "sha256-" + hex_of(good)),
            asset("upper.bin", serve("/dl/upper", good), upper(hex_of(good))),
            asset("nodigest.bin", serve("/dl/nodigest", good)),
            asset("gone.bin", "/dl/gone", "sha256-" + hex_of(good)),
            Json{{"filename", "nourl.bin"}, {"sha256", hex_of(good)}},
            asset("empty-url.bin", "", hex_of(good)),
        });
    }
};

TEST_F(ReleaseDownload, DownloadWritesEveryAssetAndReportsEachDigest) {
    list(mixed_assets());
    fs::create_directories(env.home() / "out");
    // This copy must survive: the new bytes for bad.bin fail their digest, so they go to
    // bad.bin.mismatch beside it.
    std::ofstream(env.home() / "out" / "bad.bin") << "the good copy";
    ::chmod((env.home() / "out" / "bad.bin").c_str(), 0751);
    // The stale file is replaced by the download, and its mode, set to 0700 on the next line, is
    // checked further down.
    std::ofstream(env.home() / "out" / "good.bin") << "stale";
    ::chmod((env.home() / "out" / "good.bin").c_str(), 0700);

    RunResult r = run("download", {"--out", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rec = [](const char* name, const char* path, bool ok) {
        return Json{{"filename", name}, {"platform", "linux"}, {"arch", "x64"}, {"path", path}, {"integrity_ok", ok}};
    };
    // Six records for eight listed assets, in list order. A wrong digest moves the file to a
    // `.mismatch` name, while a missing digest keeps the asset's own name and only reports
    // integrity_ok as false. The 404 is recorded in its place without ending the run, and the exit
    // status stays 0.
    Json expected = {
        rec("good.bin", "out/good.bin", true),
        rec("bare.bin", "out/bare.bin", true),
        rec("bad.bin", "out/bad.bin.mismatch", false),
        rec("upper.bin", "out/upper.bin.mismatch", false),
        rec("nodigest.bin", "out/nodigest.bin", false),
        {{"filename", "gone.bin"}, {"platform", "linux"}, {"arch", "x64"}, {"ok", false}, {"http_status", 404}},
    };
    EXPECT_EQ(r.out_json(), (Json{{"status", "ok"},
                                  {"data", {{"reference", "acme/tool"}, {"version", "1.0"}, {"assets", expected}}}}));
    fs::path out = env.home() / "out";
    EXPECT_EQ(slurp(out / "good.bin"), "good bytes");
    // The new file takes over the mode of the one it replaced: 0700 is owner_all, with nothing for
    // group or others.
    EXPECT_EQ(fs::status(out / "good.bin").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(slurp(out / "bare.bin"), "good bytes");
    EXPECT_EQ(slurp(out / "bad.bin"), "the good copy");
    EXPECT_EQ(slurp(out / "bad.bin.mismatch"), "other bytes");
    EXPECT_EQ(slurp(out / "upper.bin.mismatch"), "good bytes");
    EXPECT_FALSE(fs::exists(out / "upper.bin"));
    EXPECT_EQ(slurp(out / "nodigest.bin"), "good bytes");
    EXPECT_FALSE(fs::exists(out / "gone.bin"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    // The six are good.bin, bare.bin, bad.bin, bad.bin.mismatch, upper.bin.mismatch and
    // nodigest.bin.
    EXPECT_EQ(left.size(), 6u) << "no temporary file may stay behind";
}

TEST_F(ReleaseDownload, DefaultOutIsTheWorkingDirectoryAndSubdirectoriesAreCreated) {
    list(Json::array({asset("tool.bin", serve("/dl/a", "A"), hex_of("A")),
                      asset("nested/deeper/x.bin", serve("/dl/b", "B"), hex_of("B"))}),
         {{"hints", {{{"level", "info"}, {"code", "MIRRORED"}, {"message", "served from a mirror"}}}}});
    RunResult r = run("download");
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    // Without --out the directory is `.`, and the reported path keeps it as a prefix.
    EXPECT_EQ(out["data"]["assets"][0]["path"], "./tool.bin");
    EXPECT_EQ(out["data"]["assets"][1]["path"], "./nested/deeper/x.bin");
    // Hints that came with the registry's list are passed on when the command succeeds.
    EXPECT_EQ(out["hints"][0]["code"], "MIRRORED");
    EXPECT_EQ(slurp(env.home() / "tool.bin"), "A");
    EXPECT_EQ(slurp(env.home() / "nested" / "deeper" / "x.bin"), "B");
}

TEST_F(ReleaseDownload, VerifyFailsOnAnyBadAssetAndWritesNothing) {
    list(mixed_assets(), {{"hints", {{{"level", "info"}, {"code", "MIRRORED"}, {"message", "m"}}}}});
    RunResult r = run("verify");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json e = r.err_json();
    EXPECT_EQ(e["status"], "error");
    // On failure the mismatch hint stands alone: the MIRRORED hint from the list is not carried
    // into the error.
    EXPECT_EQ(e["hints"], Json::array({{{"level", "error"},
                                        {"code", "INTEGRITY_MISMATCH"},
                                        {"message", "one or more assets failed sha256 verification"}}}));
    const std::string good = "sha256-" + hex_of("good bytes");
    // `expected` repeats the digest as it was listed, whereas `computed` has the prefix and
    // lower-case hex. For bare.bin the two texts therefore differ although the check passes.
    auto rec = [&](const char* name, const Json& expected, const std::string& computed, bool ok) {
        return Json{{"filename", name},   {"platform", "linux"},  {"arch", "x64"},
                    {"integrity_ok", ok}, {"expected", expected}, {"computed", computed}};
    };
    Json records = {
        rec("good.bin", good, good, true),
        rec("bare.bin", hex_of("good bytes"), good, true),
        rec("bad.bin", good, "sha256-" + hex_of("other bytes"), false),
        rec("upper.bin", upper(hex_of("good bytes")), good, false),
        rec("nodigest.bin", "", good, false),
        {{"filename", "gone.bin"}, {"platform", "linux"}, {"arch", "x64"}, {"ok", false}, {"http_status", 404}},
    };
    EXPECT_EQ(e["data"], (Json{{"reference", "acme/tool"}, {"version", "1.0"}, {"assets", records}}));
    // None of the asset names contains a directory, so looking at the top level is enough.
    for (const auto& entry : fs::directory_iterator(env.home()))
        EXPECT_NE(entry.path().extension(), ".bin") << entry.path();
}

TEST_F(ReleaseDownload, VerifyPassesWhenEveryAssetChecksOut) {
    list(Json::array({asset("a.bin", serve("/dl/a", "A"), hex_of("A")),
                      asset("b.bin", serve("/dl/b", "B"), "sha256-" + hex_of("B"))}),
         {{"hints", {{{"level", "info"}, {"code", "MIRRORED"}, {"message", "m"}}}}});
    RunResult r = run("verify");
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "ok");
    EXPECT_EQ(out["data"]["assets"].size(), 2u);
    EXPECT_EQ(out["hints"][0]["code"], "MIRRORED");
}

struct FilterCase {
    std::vector<std::string> options;
    // Names in list order, since the comparison is made on the whole vector.
    std::vector<std::string> kept;
};

TEST_F(ReleaseDownload, PlatformAndArchFiltersChooseTheAssets) {
    // A null platform or arch leaves the key out of the record. The name also serves as the
    // content and the end of the address, so each digest matches and verify exits 0 for whichever
    // assets a filter keeps.
    auto tagged = [&](const char* name, const Json& platform, const Json& arch) {
        Json a = {
            {"filename", name}, {"download_url", serve(std::string("/dl/") + name, name)}, {"sha256", hex_of(name)}};
        if (!platform.is_null()) a["platform"] = platform;
        if (!arch.is_null()) a["arch"] = arch;
        return a;
    };
    list(Json::array({tagged("L", "linux", "x64"), tagged("LU", "linux", "universal"), tagged("A", "any", "any"),
                      tagged("N", nullptr, nullptr), tagged("W", "windows", "x64"), tagged("M", "macos", "arm64"),
                      tagged("LA", "linux", "amd64"), tagged("O", 5, true)}));
    // A filter keeps assets with an equal tag and also those tagged `any` or `universal`, those
    // without a tag, and those whose tag is not text, such as 5 or true. ` Darwin22` is trimmed
    // and taken as macos, so it keeps M besides A, N and O. An arch must match exactly: `X64` does
    // not find `x64`, and `amd64` finds LA but not L.
    const std::vector<FilterCase> cases = {
        {{}, {"L", "LU", "A", "N", "W", "M", "LA", "O"}},
        {{"--platform", "linux"}, {"L", "LU", "A", "N", "LA", "O"}},
        {{"--platform", " Darwin22"}, {"A", "N", "M", "O"}},
        {{"--arch", "x64"}, {"L", "LU", "A", "N", "W", "O"}},
        {{"--arch", "amd64"}, {"LU", "A", "N", "LA", "O"}},
        {{"--arch", "X64"}, {"LU", "A", "N", "O"}},
        {{"--platform", "linux", "--arch", "arm64"}, {"LU", "A", "N", "O"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(joined(c.options));
        // verify writes no files, so the cases leave nothing behind for one another.
        RunResult r = run("verify", c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        std::vector<std::string> kept;
        for (const Json& rec : out["data"]["assets"]) kept.push_back(rec["filename"]);
        EXPECT_EQ(kept, c.kept);
    }
    // With assets in the list a combined value is an error. With an empty list the same value
    // gives the unavailable answer, as the next test shows.
    RunResult r = run("download", {"--platform", "linux-x64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "'linux-x64' names an arch (x64) but this flag sets only the platform axis: pass --platform linux and "
              "set the arch separately");
}

TEST_F(ReleaseDownload, NothingToFetchIsUnavailable) {
    struct Case {
        Json body;
        std::vector<std::string> options;
        // Set only in the cases that pass --platform, whose value the text quotes as typed.
        // Without a value the hint must have no "action" key at all.
        std::optional<std::string> action;
    };
    // An empty list, an "assets" that is not a list, a body that is not an object and an asset
    // without an address all come to the same answer. In the last case w.exe is dropped because
    // asset tags it linux, whatever its name suggests.
    const std::vector<Case> cases = {
        {{{"assets", Json::array()}}, {}, std::nullopt},
        {{{"assets", "none"}}, {}, std::nullopt},
        {Json::array({1, 2}), {}, std::nullopt},
        {{{"assets", {{{"filename", "a"}, {"sha256", "x"}}}}}, {}, std::nullopt},
        {{{"assets", Json::array()}},
         {"--platform", "linux-x64"},
         "no asset for platform 'linux-x64'; try without --platform to see all"},
        {{{"assets", {asset("w.exe", "/dl/w")}}},
         {"--platform", "Windows", "--arch", "arm64"},
         "no asset for platform 'Windows'; try without --platform to see all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump() + " " + joined(c.options));
        registry.on("GET", LIST, Reply::json(200, c.body));
        for (const char* verb : {"download", "verify"}) {
            RunResult r = run(verb, c.options);
            EXPECT_EQ(r.status, 0) << r.err;
            Json hint = {{"level", "warn"}, {"code", "NO_ASSETS"}, {"message", "no matching release assets found"}};
            if (c.action) hint["action"] = *c.action;
            EXPECT_EQ(r.out_json(), (Json{{"status", "unavailable"},
                                          {"data", {{"reference", "acme/tool"}, {"version", "1.0"}}},
                                          {"hints", {hint}}}));
        }
    }
}

TEST_F(ReleaseDownload, RefusedListPrintsTheErrorEnvelope) {
    const Json gone = {{"error", "no such version"}, {"code", "NOT_FOUND"}};
    registry.on("GET", LIST, Reply::json(404, gone));
    expect_refused(run("download"), 404, gone);
}

// An asset that never ends stops both verbs at the cap, and no part of it
// stays in --out.
TEST_F(ReleaseDownload, AnAssetThatNeverEndsStopsAtTheCap) {
    // 65536 bytes are the 64 KiB named in the error below. A small cap also makes the endless
    // answer stop early.
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    registry.on("GET", "/dl/endless", Reply::endless_body());
    list(Json::array({asset("sub/tool.bin", "/dl/endless", hex_of("x"))}));
    // verify keeps no file, yet it must read the bytes to compute the digest, so it needs the cap
    // as much as download does.
    for (const char* verb : {"download", "verify"}) {
        RunResult r = run(verb, verb == std::string("download") ? std::vector<std::string>{"--out", "out"}
                                                                 : std::vector<std::string>{});
        EXPECT_EQ(r.status, 1) << verb;
        EXPECT_EQ(r.err_json()["data"]["error"], "reading bytes from " + registry.url() +
                                                     "/dl/endless: the answer passed the 64 KiB cap for downloaded files")
            << verb;
    }
    // fs::is_empty throws on a missing path, so this also requires that the run made out. Neither
    // a partial file nor the directory sub may remain in it.
    EXPECT_TRUE(fs::is_empty(env.home() / "out"));
    EXPECT_FALSE(fs::exists(env.home() / "sub"));
}

TEST_F(ReleaseDownload, NamesThatLeadOutsideOutAreNotFetched) {
    fs::create_directories(env.home() / "dl");
    // Seen from dl, `../escape.bin` is exactly this file, so its content would change if that name
    // were followed.
    std::ofstream(env.home() / "escape.bin") << "sentinel";
    // The NUL name is built with an explicit length of 3, since a plain literal would end at `x`.
    // The entries from the empty string on name no file: after dots and empty parts are resolved,
    // nothing is left to write to.
    const std::vector<std::string> hostile = {
        "../escape.bin", "/tmp/abs.bin", "a/../../escape.bin", std::string("x\0y", 3), "", ".", "./", "sub/..", "//"};
    Json assets = Json::array();
    // Every refused name gets an address of its own, h0 to h8, so the last loop can tell for each
    // that it was not asked for.
    for (std::size_t i = 0; i < hostile.size(); ++i)
        assets.push_back(asset(hostile[i], "/dl/h" + std::to_string(i), hex_of("evil")));
    // Dots and empty parts alone do not condemn a name: this one is reduced to ok/fine.bin and
    // written, which also shows that the refusals before it did not stop the run.
    assets.push_back(asset("./ok//fine.bin", serve("/dl/ok", "fine"), hex_of("fine")));
    list(assets);

    RunResult r = run("download", {"--out", "dl"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json records = r.out_json()["data"]["assets"];
    ASSERT_EQ(records.size(), hostile.size() + 1);
    for (std::size_t i = 0; i < hostile.size(); ++i)
        EXPECT_EQ(records[i], (Json{{"filename", hostile[i]},
                                    {"platform", "linux"},
                                    {"arch", "x64"},
                                    {"ok", false},
                                    {"error", "unsafe file name"}}))
            << i;
    EXPECT_EQ(records.back()["path"], "dl/ok/fine.bin");
    EXPECT_EQ(slurp(env.home() / "dl" / "ok" / "fine.bin"), "fine");
    EXPECT_EQ(slurp(env.home() / "escape.bin"), "sentinel");
    EXPECT_FALSE(fs::exists("/tmp/abs.bin"));
    for (std::size_t i = 0; i < hostile.size(); ++i)
        EXPECT_TRUE(registry.requests_to("GET", "/dl/h" + std::to_string(i)).empty()) << i;
}

// A directory link already in --out (an earlier extraction, say) is never
// written through, whether the asset's name goes through it or it stands at
// --out's top; a link at the asset's own name is replaced.
TEST_F(ReleaseDownload, LinksInsideOutAreNeverWrittenThrough) {
    fs::path home = env.home();
    fs::create_directories(home / "elsewhere");
    std::ofstream(home / "elsewhere" / "keep.bin") << "theirs";
    fs::create_directories(home / "dl" / "nested");
    fs::create_symlink(home / "elsewhere", home / "dl" / "cfg");
    // A relative link is resolved from the directory it stands in, so from dl/nested this leads to
    // elsewhere in the home directory.
    fs::create_symlink("../../elsewhere", home / "dl" / "nested" / "up");
    fs::create_symlink(home / "elsewhere" / "keep.bin", home / "dl" / "keep.bin");
    // The first two addresses have no answer registered: were they requested, their records would
    // show a 404 in place of the link error.
    list(Json::array({asset("cfg/authorized_keys", "/dl/k", hex_of("evil")),
                      asset("nested/up/x/y.bin", "/dl/y", hex_of("evil")),
                      asset("keep.bin", serve("/dl/keep", "mine"), hex_of("mine"))}));

    RunResult r = run("download", {"--out", "dl"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json records = r.out_json()["data"]["assets"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["error"], "not written: cfg is a link");
    // The error names the part of the path that is the link, nested/up, and not the whole asset
    // name.
    EXPECT_EQ(records[1]["error"], "not written: nested/up is a link");
    EXPECT_EQ(records[2]["path"], "dl/keep.bin");
    // The one entry is keep.bin, so nothing was created through either directory link.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "elsewhere"), fs::directory_iterator()), 1);
    EXPECT_EQ(slurp(home / "elsewhere" / "keep.bin"), "theirs");
    // Replacing the link itself, and not writing to what it points at, is what leaves the content
    // in elsewhere as it was.
    EXPECT_FALSE(fs::is_symlink(home / "dl" / "keep.bin"));
    EXPECT_EQ(slurp(home / "dl" / "keep.bin"), "mine");
}

// Names of 2-, 3- and 4-byte characters up to the 255 bytes a name may have.
TEST_F(ReleaseDownload, TheLongestNamesOfAnyCharactersAreWritten) {
    const std::vector<std::string> names = longest_names();
    Json assets = Json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Different bytes for each index make a mix-up between two names visible.
        std::string bytes = "asset " + std::to_string(i);
        assets.push_back(asset(names[i], serve("/dl/" + std::to_string(i), bytes), hex_of(bytes)));
    }
    list(assets);
    RunResult r = run("download", {"--out", "dl"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(r.out_json()["data"]["assets"][i]["path"], "dl/" + names[i]);
        EXPECT_EQ(slurp(env.home() / "dl" / names[i]), "asset " + std::to_string(i));
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names_in(env.home() / "dl"), sorted) << "no temporary file stays";
}

// An asset that cannot be put in place ends the command with its path
// named, and leaves no part of it.
TEST_F(ReleaseDownload, AnAssetThatCannotBePutInPlaceIsNamed) {
    // The asset's own name is taken by a directory that is not empty, so a file cannot be moved
    // over it.
    fs::create_directories(env.home() / "dl" / "tool.bin" / "inside");
    // A plain file stands where sub/x.bin needs a directory.
    std::ofstream(env.home() / "dl" / "sub") << "a file";
    struct Case {
        std::string name;
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"tool.bin", serve("/dl/tool", "bytes"), "writing dl/tool.bin: Is a directory (os error 21)"},
        // Its way is opened before the request, which is then never sent.
        {"sub/x.bin", "/dl/unsent", "writing dl/sub/x.bin: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case lists a single asset, because the error ends the command and assets after it
        // would not be reached.
        list(Json::array({asset(c.name, c.url, hex_of("bytes"))}));
        RunResult r = run("download", {"--out", "dl"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
    }
    std::vector<std::string> left;
    // The walk is recursive, so a temporary copy left at any depth would add a name to the three
    // expected.
    for (const auto& e : fs::recursive_directory_iterator(env.home() / "dl")) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"inside", "sub", "tool.bin"}));
}

// A download killed mid-asset left the asset's copy in --out: the next
// download of that asset removes it, and only it.
TEST_F(ReleaseDownload, ADownloadRemovesTheCopiesItsAssetsLeft) {
    // A copy's name holds the id of the process that wrote it. An id whose process has ended makes
    // these look like the remains of a killed download and not the work of one still running.
    const int ended = ended_process_id();
    fs::path dl = env.home() / "dl";
    fs::create_directories(dl);
    const std::string left = fmt::format(".tool.bin.tmp-{}-0123456789abcdef", ended);
    // Only the asset name differs from the copy above. It belongs to an asset that is not in this
    // list, so it must stay.
    const std::string other = fmt::format(".other.bin.tmp-{}-0123456789abcdef", ended);
    for (const std::string& name : {left, other}) std::ofstream(dl / name) << "half";
    list(Json::array({asset("tool.bin", serve("/dl/tool", "T"), hex_of("T"))}));
    RunResult r = run("download", {"--out", "dl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dl / left));
    EXPECT_TRUE(fs::exists(dl / other));
    EXPECT_EQ(slurp(dl / "tool.bin"), "T");
}

// An asset address glued to the base URL must not name another host: it is
// refused before any request goes there, token or not.
TEST_F(ReleaseDownload, AnAssetAddressNamingAnotherHostIsRefused) {
    // A second loopback address gives a different host on the same machine.
    FakeRegistry elsewhere("127.0.0.2");
    // The answer is registered so that a request sent here by mistake would succeed and be
    // recorded.
    elsewhere.on("GET", "/x.bin", Reply::text(200, "X", "application/octet-stream"));
    env.set("ORIK_RAVU_TOKEN", "secret-token");
    std::string moved = "@127.0.0.2:" + std::to_string(elsewhere.port()) + "/x.bin";
    list(Json::array({asset("here.bin", serve("/dl/here", "H"), hex_of("H")), asset("x.bin", moved, hex_of("X"))}));
    RunResult r = run("verify");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err_json()["data"]["error"],
              "refusing to send a request: a registry path must begin with \"/\": \"" + moved + "\"");
    // The first asset is fetched with the token before the second is refused. That shows the token
    // does travel with asset requests, and so would have gone to the other host as well.
    auto here = registry.requests_to("GET", "/dl/here");
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].header("Authorization"), "Bearer secret-token");
    EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace orik::test
