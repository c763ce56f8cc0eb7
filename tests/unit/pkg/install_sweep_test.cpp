// The install run in update-sweep mode, driven directly: skipped packages,
// the conflict pass limit, failures that only skip, and changelog hints.
#include <gtest/gtest.h>

#include "support/read_file.hpp"
#include "client/ravu_client.hpp"
#include "commands/pkg/install/internal.hpp"
#include "support/fake_registry.hpp"
#include "support/package_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"

namespace orik::commands::pkg::install {
namespace {

namespace fs = std::filesystem;
using namespace orik::test;

// Runs run_install() against a fake registry and a prefix in a temporary directory. A test
// publishes packages or scripts the answers to the resolve request, calls sweep(), and then checks
// which RunOutcome alternative came back, what the registry was asked and what was written to the
// prefix. SetUp() must have set the environment before sweep() runs, since the prefix is not
// passed as a path. Handlers that count their calls show how often the run asked again.
class Sweep : public ::testing::Test {
protected:
    FakeRegistry registry;
    // Holds on to the registry it is built from, so it has to be declared after it: members are
    // built in the order of declaration.
    PackageFixture pkgs{registry};
    TempDir dir;
    ScopedEnv env;

    void SetUp() override {
        env.set("ORIKPKG_PREFIX", (dir / "prefix").string());
        env.set("HOME", dir.path().string());
        pkgs.serve_key();
    }

    // Runs the sweep with the prefix and home in the temporary directory.
    RunOutcome sweep(const std::vector<std::string>& names, const PreviousVersions& previous) {
        RavuClient client(registry.url(), std::nullopt, false);
        PackageMap map;
        // The order of names matters, because the tests compare the request bodies with it.
        for (const std::string& n : names) map.insert(n, "latest");
        core::state::HeldPrefix prefix;
        // The map is used up by the run, so each call builds a new one. The previous versions are
        // handed over even when empty, as a pointer to an empty collection rather than null.
        return run_install(std::move(map), client, Opts{}, &previous, prefix);
    }

    // One element for each resolve request, holding just its packages object, so a test can see
    // what was dropped between passes.
    std::vector<Json> resolve_bodies() const {
        std::vector<Json> bodies;
        for (const auto& r : registry.requests_to("POST", "/api/packages/resolve")) bodies.push_back(r.json()["packages"]);
        return bodies;
    }
};

TEST_F(Sweep, MissingPackagesAreSkippedAndTheRestAsked) {
    TestPackage tool;
    Json entry = pkgs.publish(tool);
    int pass = 0;
    // The first request is told that acme/gone is missing; later ones get acme/tool alone, so
    // acme/x is asked for but never resolved.
    registry.on("POST", "/api/packages/resolve", [&](const RecordedRequest&) {
        return ++pass == 1 ? Reply::json(404, {{"error", "gone"}, {"missing", {"acme/gone"}}})
                           : Reply::json(200, {{"resolved", {entry}}});
    });
    RunOutcome o = sweep({"acme/gone", "acme/x", "acme/tool"}, {{"acme/tool", "0.9.0"}});
    ASSERT_TRUE(std::holds_alternative<Installed>(o));
    const Installed& done = std::get<Installed>(o);
    // Removing the first name moved the last one into its place.
    EXPECT_EQ(resolve_bodies(), (std::vector<Json>{{{"acme/gone", "latest"}, {"acme/x", "latest"}, {"acme/tool", "latest"}},
                                                   {{"acme/tool", "latest"}, {"acme/x", "latest"}}}));
    EXPECT_EQ(done.rows.size(), 1u);
    // Stops the test before the two hints are indexed.
    ASSERT_EQ(done.hints.size(), 2u);
    EXPECT_EQ(done.hints[0].code, "STALE_INSTALL");
    // The old version comes from the previous versions passed to sweep(), the new one from the
    // published package. Only acme/tool has both.
    EXPECT_EQ(done.hints[1].to_json(),
              (Json{{"level", "info"},
                    {"code", "CHANGELOG_AVAILABLE"},
                    {"message", "acme/tool: 0.9.0 -> 1.0.0"},
                    {"action", "what changed since 0.9.0 (deprecations flagged); view the diff at " + registry.url() +
                                   "/acme/tool/compare?from=0.9.0&to=1.0.0"},
                    {"data", {{"from", "0.9.0"}, {"to", "1.0.0"}, {"compare_url", registry.url() + "/acme/tool/compare?from=0.9.0&to=1.0.0"}}},
                    {"cmd", "orik-wiki pkg changelog acme/tool --since 0.9.0"}}));
}

TEST_F(Sweep, WhenEverythingIsSkippedNothingIsWritten) {
    // The registry answers with the page's new name, while the sweep asks for the old one.
    registry.on("POST", "/api/packages/resolve",
                Reply::json(403, {{"error", "forbidden"}, {"forbidden", {{{"slug", "neworg/tool"}}}}}));
    RunOutcome o = sweep({"oldorg/tool"}, {});
    ASSERT_TRUE(std::holds_alternative<AllSkipped>(o));
    const AllSkipped& skipped = std::get<AllSkipped>(o);
    // The list carries the name from the answer, whereas the uninstall command in the hint needs
    // the name the package is installed under.
    EXPECT_EQ(skipped.skipped, (std::vector<std::string>{"neworg/tool"}));
    ASSERT_FALSE(skipped.hints.empty());
    EXPECT_EQ(skipped.hints[0].message,
              "no read access to neworg/tool (private to its org): installed here as oldorg/tool -- the page was "
              "transferred. Left it at its installed version and continued the sweep");
    EXPECT_EQ(skipped.hints[0].cmd, "orik-wiki pkg uninstall oldorg/tool");
    EXPECT_FALSE(fs::exists(dir / "prefix" / ".installed.json"));
    // With no package left, the run ends before it asks for the signing key.
    EXPECT_TRUE(registry.requests_to("GET", "/api/signing-key").empty());
}

TEST_F(Sweep, ConflictsGetAtMostFourPasses) {
    // Five installed packages, each declaring its own dependency; every answer
    // names the next dependency, so each pass removes one declarer.
    Json installed = Json::object();
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        std::string name = "acme/decl" + std::to_string(i);
        installed[name] = {{"version", "1.0.0"}, {"dependencies", {{"acme/dep" + std::to_string(i), "^1"}}}};
        names.push_back(name);
    }
    // Absent from the installed file, so no conflict can be traced to it and it stays in each
    // request.
    names.push_back("acme/other");
    // SetUp() only names the prefix, so the directory is made here for the file that follows.
    fs::create_directories(dir / "prefix");
    // Has to be in place before the sweep, as it is what links a conflicting dependency to the
    // package that declares it.
    test::write_file_atomic(dir / "prefix" / ".installed.json", dump_pretty(installed));
    int pass = 0;
    registry.on("POST", "/api/packages/resolve", [&](const RecordedRequest&) {
        ++pass;
        return Reply::json(409, {{"error", "conflict"},
                                 {"conflicts", {{{"slug", "acme/dep" + std::to_string(pass)}, {"allSpecs", {"^1", "^2"}}}}}});
    });
    RunOutcome o = sweep(names, {});
    ASSERT_TRUE(std::holds_alternative<Refused>(o));
    const Refused& refused = std::get<Refused>(o);
    // Requests 1 to 4 name dep1 to dep4 and each costs one declarer. The fifth answer names dep5,
    // no pass is left to remove decl5, and the conflict is returned with decl5 as the hint.
    EXPECT_EQ(pass, 5);
    EXPECT_EQ(refused.status, 409);
    ASSERT_FALSE(refused.hints.empty());
    EXPECT_EQ(refused.hints.back().to_json(),
              (Json{{"level", "info"}, {"code", "CONFLICT_DECLARER"}, {"message", "acme/decl5 declares acme/dep5@^1"}}));
}

TEST_F(Sweep, AFailingPackageOnlySkipsItself) {
    TestPackage good;
    TestPackage bad;
    // Gives the two packages different names; the other keeps the fixture's default slug.
    bad.slug = "bad";
    bad.files["install.sh"] = "exit 4\n";
    bad.scripts = {{"install", "install.sh"}};
    Json bad_entry = pkgs.publish(bad);
    Json good_entry = pkgs.publish(good);
    // The failing package comes first, so the good one is installed only if the run goes on after
    // the failure.
    pkgs.resolve_with(Json::array({bad_entry, good_entry}));
    // The previous version equals the published one, so no changelog hint joins the single hint
    // expected below.
    RunOutcome o = sweep({"acme/bad", "acme/tool"}, {{"acme/tool", "1.0.0"}});
    ASSERT_TRUE(std::holds_alternative<Installed>(o));
    const Installed& done = std::get<Installed>(o);
    EXPECT_EQ(done.rows, (Json::array({{{"name", "acme/tool"}, {"version", "1.0.0"}, {"type", "app"}}})));
    ASSERT_EQ(done.hints.size(), 1u);
    EXPECT_EQ(done.hints[0].code, "SCRIPT_FAILED");
    // rfind with position 0 matches only at the start, which leaves the end of the message, after
    // the exit status, open.
    EXPECT_EQ(done.hints[0].message.rfind("acme/bad: install script failed -- skipped (script exited with exit status: 4: ", 0), 0u);
    Json lock = parse_or_discarded(read_file(dir / "prefix" / ".lock.json"));
    // The skipped package must not enter the lock file either.
    EXPECT_EQ(lock["order"], Json::array({"acme/tool"}));
}

}  // namespace
}  // namespace orik::commands::pkg::install
