// pkg update (a sweep through the installer) and pkg ci (a replay of the
// lock file that never resolves again).
#include <gtest/gtest.h>

#include <filesystem>

#include "access/fs.hpp"
#include "support/cli_runner.hpp"
#include "support/written_file.hpp"
#include "e2e/pkg/installed_fixture.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

TestPackage package(const std::string& slug, const std::string& version) {
    TestPackage p;
    p.slug = slug;
    p.version = version;
    p.files = {{slug + ".txt", slug + " " + version + "\n"}};
    return p;
}

// Adds readers for what a run leaves behind: files below the prefix, the resolve requests the
// registry recorded, and the hint codes in the output.
class PkgUpdateCi : public PackagesTest {
protected:
    // nullopt stands for a file that could not be read, so comparing with it can also show that a
    // file was not written.
    std::optional<std::string> file(const char* name) const { return try_read_file(prefix / name); }
    // Gives the `packages` object of each resolve request in the order sent, so comparing the
    // whole list also checks how many requests were made.
    std::vector<Json> resolves() const {
        std::vector<Json> out;
        for (const auto& r : registry.requests_to("POST", "/api/packages/resolve")) out.push_back(r.json()["packages"]);
        return out;
    }
    // Hints that are absent read as null, which iterates as empty and gives an empty list. A hint
    // that is present must have a string `code`.
    std::vector<std::string> codes(const Json& hints) const {
        std::vector<std::string> out;
        for (const Json& h : hints) out.push_back(h["code"]);
        return out;
    }
};

TEST_F(PkgUpdateCi, UpdateAsksForTheLatestOfWhatIsNamedOrInstalled) {
    RunResult r = env.run({"pkg", "update", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"updated", Json::array()}, {"note", "nothing installed to update"}}));
    EXPECT_TRUE(registry.requests().empty());

    // One version is a string, one a number and one is missing. All three are asked for as
    // "latest", so the recorded version plays no part in the request.
    write_installed_state(prefix,
                          {{"zeta/z", {{"version", "1.0.0"}}}, {"acme/a", {{"version", 2}}}, {"m", Json::object()}});
    // An empty answer lets the two updates succeed without any package to fetch; only the requests
    // matter here.
    pkgs.resolve_with(Json::array());
    ASSERT_EQ(env.run({"pkg", "update"}).status, 0);
    ASSERT_EQ(env.run({"pkg", "update", "acme/a@1.2.3", "other/b"}).status, 0);
    EXPECT_EQ(resolves(), (std::vector<Json>{{{"zeta/z", "latest"}, {"acme/a", "latest"}, {"m", "latest"}},
                                             {{"acme/a", "latest"}, {"other/b", "latest"}}}));
}

TEST_F(PkgUpdateCi, UpdateSkipsWhatNoLongerResolvesAndReportsWhatChanged) {
    pkgs.serve_key();
    Json lib1 = pkgs.publish(package("lib", "1.0.0"));
    Json app1 = pkgs.publish(package("app", "1.0.0"));
    pkgs.resolve_with(Json::array({lib1, app1}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/lib", "acme/app"}).status, 0);
    Json state = Json::parse(*file(".installed.json"));
    // Added by hand to stand for a package that was installed once and that the registry no longer
    // has.
    state["acme/gone"] = {{"version", "0.1.0"}, {"owner", "acme"}, {"slug", "gone"}};
    write_installed_state(prefix, state);

    Json app2 = pkgs.publish(package("app", "1.1.0"));
    // Takes over from the fixed answer used for the install. As long as the request contains
    // acme/gone it is answered 404 with that name as missing, so the update can succeed only by
    // asking again without it. The handler refers to `lib1` and `app2` by reference, so both must
    // live until the last request.
    registry.on("POST", "/api/packages/resolve", [&](const RecordedRequest& req) {
        if (req.json()["packages"].contains("acme/gone"))
            return Reply::json(404, {{"error", "not found"}, {"missing", {"acme/gone"}}});
        return Reply::json(200, {{"resolved", {lib1, app2}}});
    });
    RunResult r = env.run({"pkg", "update", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    // Exactly these two, in this order: a package being skipped and another being upgraded are
    // both reported, and neither makes the run fail.
    EXPECT_EQ(codes(out["hints"]), (std::vector<std::string>{"STALE_INSTALL", "CHANGELOG_AVAILABLE"})) << out;
    EXPECT_EQ(Json::parse(*file(".installed.json"))["acme/app"]["version"], "1.1.0");
}

TEST_F(PkgUpdateCi, UpdateWithEverythingSkippedWritesNothing) {
    write_installed_state(prefix, {{"acme/gone", {{"version", "0.1.0"}}}});
    const auto before = file(".installed.json");
    // The only installed package is the missing one, so once it is dropped nothing is left to ask
    // for. That counts as success, with the name listed under `skipped`.
    registry.on("POST", "/api/packages/resolve",
                Reply::json(404, {{"error", "not found"}, {"missing", {"acme/gone"}}}));
    RunResult r = env.run({"pkg", "update", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"updated", Json::array()}, {"skipped", {"acme/gone"}}}));
    EXPECT_EQ(file(".installed.json"), before);
    // No lock file existed before, and a sweep that installed nothing must not create one.
    EXPECT_EQ(file(".lock.json"), std::nullopt);
}

TEST_F(PkgUpdateCi, ARefusalShowsTheRegistrysOwnAdvice) {
    write_installed_state(prefix, {{"acme/a", {{"version", "1.0.0"}}}});
    const Json body = {{"error", "payment required"},
                       {"hints", {{{"level", "info"}, {"code", "UPGRADE_PLAN"}, {"message", "upgrade your plan"}}}}};
    // Unlike a 404 that lists missing packages, this status gives the update nothing to skip, so
    // the run fails.
    registry.on("POST", "/api/packages/resolve", Reply::json(402, body));
    RunResult r = env.run({"pkg", "update", "--json"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> got = codes(r.err_json()["hints"]);
    ASSERT_FALSE(got.empty()) << r.err;
    // Only the last hint is checked: the program may put hints of its own before the registry's.
    EXPECT_EQ(got.back(), "UPGRADE_PLAN") << r.err;
}

TEST_F(PkgUpdateCi, CiRefusesWithoutSomethingToReplay) {
    struct Case {
        std::optional<std::string> lock;
        std::string error;
    };
    // A lock file that is absent and one that does not parse give the same error. One that parses
    // but whose `resolved` is empty, or an object where an array is needed, gives the other.
    const std::vector<Case> cases = {
        {std::nullopt, "no .lock.json found. Run `orik-wiki pkg install` first to create a lockfile."},
        {"{not json", "no .lock.json found. Run `orik-wiki pkg install` first to create a lockfile."},
        {R"({"resolved": []})", ".lock.json has no resolved packages to replay."},
        {R"({"resolved": {"a": 1}})", ".lock.json has no resolved packages to replay."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock.value_or("<none>"));
        fs::remove_all(prefix);
        // Without a lock file the prefix is not created either, so the first case also covers a
        // directory that does not exist.
        if (c.lock) {
            fs::create_directories(prefix);
            write_file_atomic(prefix / ".lock.json", *c.lock);
        }
        RunResult r = env.run({"pkg", "ci", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
    }
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(PkgUpdateCi, CiReplaysTheLockFileAsItIs) {
    pkgs.serve_key();
    Json entries = Json::array(
        {pkgs.publish(package("a", "1.0.0")), pkgs.publish(package("b", "2.0.0")), pkgs.publish(package("c", "3.0.0"))});
    fs::create_directories(prefix);
    // The four-space indent and the old timestamp are deliberate marks: if the replay wrote the
    // lock file again, the text would hardly come out the same, and the byte comparison below
    // would show it.
    const std::string lock = Json{{"resolved", entries},
                                  {"order", {"acme/a", "acme/b", "acme/c"}},
                                  {"packages", Json::object()},
                                  {"generatedAt", "2020-01-01T00:00:00.000Z"}}
                                 .dump(4);
    write_file_atomic(prefix / ".lock.json", lock);

    RunResult r = env.run({"pkg", "ci"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"replayed\": 3,\n  \"from\": \"lockfile\"\n}\n");
    EXPECT_EQ(file(".lock.json"), lock);
    // The entries in the lock file are enough to download from. A resolve request here would mean
    // the versions could drift from what was locked.
    EXPECT_TRUE(registry.requests_to("POST", "/api/packages/resolve").empty());
    Json installed = Json::parse(*file(".installed.json"));
    EXPECT_EQ(installed.size(), 3u);
    EXPECT_EQ(try_read_file(prefix / "acme" / "b" / "b.txt"), "b 2.0.0\n");
}

TEST_F(PkgUpdateCi, ATamperedEntryFailsTheReplayWithTheStateUnchanged) {
    pkgs.serve_key();
    Json a = pkgs.publish(package("a", "1.0.0"));
    Json b = pkgs.publish(package("b", "2.0.0"));
    // Replaced after publishing, so the digest has the right form but does not match the package
    // the registry serves.
    b["integrity"] = "sha256-" + std::string(64, '0');
    write_installed_state(prefix, {{"acme/old", {{"version", "1.0.0"}}}});
    const auto before = file(".installed.json");
    // The sound entry comes first, so the failure arrives when `a` has already had its turn. The
    // state must still list only acme/old: a replay is recorded as a whole or not at all.
    write_file_atomic(prefix / ".lock.json", Json{{"resolved", {a, b}}}.dump());

    RunResult r = env.run({"pkg", "ci", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err_json()["data"]["error"].get<std::string>().find("integrity check failed for acme/b@2.0.0"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(file(".installed.json"), before);
}

}  // namespace
}  // namespace orik::test
