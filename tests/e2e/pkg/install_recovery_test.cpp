// `pkg install` under concurrency and interruption: the install lock, killed
// runs, and state files that catch up with what is on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/pkg/install_fixture.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Holds a registry answer until the test lets it go.
class Gate {
public:
    Gate() : release_(release_promise_.get_future().share()) {}
    FakeRegistry::Handler hold(Reply reply) {
        return [this, reply](const RecordedRequest&) {
            std::call_once(arrived_once_, [this] { arrived_promise_.set_value(); });
            release_.wait();
            return reply;
        };
    }
    void wait_arrived() { arrived_promise_.get_future().wait(); }
    void open() {
        std::call_once(open_once_, [this] { release_promise_.set_value(); });
    }
    ~Gate() { open(); }

private:
    std::promise<void> arrived_promise_, release_promise_;
    std::shared_future<void> release_;
    std::once_flag arrived_once_, open_once_;
};

// Starts `pkg install <package>` and kills it while its download of `entry`
// is held at `gate`: between the downloads and the state files.
void kill_install_at_download(PkgInstall& t, Gate& gate, const Json& entry, const std::string& package = "acme/app") {
    t.registry.on("GET", entry["tarball"].get<std::string>(),
                  gate.hold(Reply::text(200, t.pkgs.bytes_of(entry), "application/gzip")));
    RunningCli victim = t.env.start({"pkg", "install", package, "--json"});
    gate.wait_arrived();
    victim.kill(SIGKILL);
    EXPECT_EQ(victim.wait().status, 128 + SIGKILL);
    gate.open();
}

TEST_F(PkgInstall, TwoProcessesSerialiseOnTheInstallLock) {
    serve_both();
    // The first install holds the lock while its download is held back.
    Gate gate;
    registry.on("GET", lib_entry["tarball"].get<std::string>(),
                gate.hold(Reply::text(200, pkgs.bytes_of(lib_entry), "application/gzip")));
    registry.on("POST", "/api/packages/resolve", [&](const RecordedRequest& req) {
        bool wants_lib = req.json()["packages"].contains("acme/lib");
        return Reply::json(200, Json{{"resolved", Json::array({wants_lib ? lib_entry : app_entry})}});
    });
    RunningCli first = env.start({"pkg", "install", "acme/lib", "--json"});
    gate.wait_arrived();

    RunningCli second = env.start({"pkg", "install", "acme/app", "--json"});
    ASSERT_TRUE(second.wait_for_err("waiting for another orik-wiki install to finish...\n"));
    EXPECT_EQ(registry.requests_to("POST", "/api/packages/resolve").size(), 1u)
        << "the second install must not start before it has the lock";
    gate.open();

    RunResult a = first.wait();
    RunResult b = second.wait();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.err.find("waiting for another"), b.err.rfind("waiting for another")) << "the notice is written once";
    // The second process read the state only after the first had written it.
    Json installed = Json::parse(state(".installed.json"));
    EXPECT_TRUE(installed.contains("acme/lib"));
    EXPECT_TRUE(installed.contains("acme/app"));
    EXPECT_EQ(Json::parse(state(".lock.json"))["order"], Json::array({"acme/lib", "acme/app"}));
}

TEST_F(PkgInstall, AKilledInstallLeavesAPrefixTheNextInstallRepairs) {
    serve_both();
    install_both();
    std::string installed = state(".installed.json"), lock = state(".lock.json");
    Json upgrade = pkgs.publish(app_package("2.2.0"));
    pkgs.resolve_with(Json::array({lib_entry, upgrade}));
    // A stage an earlier, interrupted run left behind, one of the form an
    // earlier version gave its stages, and names that only look like one.
    const int ended = ended_process_id();
    const fs::path stage = prefix / "acme" / fmt::format(".orik-wiki-stage-{}-0123456789abcdef", ended);
    fs::create_directories(stage / "new" / "half");
    const fs::path earlier = prefix / "acme" / fmt::format("app.tmp-{}", ended);
    fs::create_directories(earlier / "docs");
    const std::vector<fs::path> lookalikes = {
        prefix / "acme" / ".orik-wiki-stage-1-x",
        prefix / "acme" / fmt::format("app.tmp-0{}", ended),
        prefix / "acme" / fmt::format("app.tmp-{}-was-2.1.0", ended),
        prefix / "acme" / fmt::format("app.tmp-{}", ::getpid()),
    };
    for (const fs::path& dir : lookalikes) fs::create_directories(dir);
    write_file_atomic(prefix / "acme" / fmt::format("lib.tmp-{}", ended), "a file is no stage");

    Gate gate;
    kill_install_at_download(*this, gate, upgrade);
    EXPECT_EQ(state(".installed.json"), installed);
    EXPECT_EQ(state(".lock.json"), lock);
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");

    // The next run takes the lock at once, installs and sweeps the leftover.
    registry.on("GET", upgrade["tarball"].get<std::string>(), Reply::text(200, pkgs.bytes_of(upgrade), "application/gzip"));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("waiting"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide 2.2.0\n");
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.2.0\n");
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_FALSE(fs::exists(earlier));
    for (const fs::path& dir : lookalikes) EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_TRUE(fs::is_regular_file(prefix / "acme" / fmt::format("lib.tmp-{}", ended)));
    EXPECT_EQ(Json::parse(state(".installed.json"))["acme/app"]["version"], "2.2.0");
}

// A run that moved upgraded modules into place and then failed, or was
// killed, must not leave them under the records of the old versions: the
// same-version path of the next install would never look at them again.
TEST_F(PkgInstall, EveryModuleEndsAtTheVersionItsStateRecords) {
    serve_both();
    install_both();
    std::string installed = state(".installed.json");
    TestPackage lib2 = lib_package();
    lib2.version = "1.1.0";
    lib2.files = {{"lib.txt", "lib v1.1\n"}};
    Json lib_upgrade = pkgs.publish(lib2);
    Json app_upgrade = pkgs.publish(app_package("2.2.0"));
    std::string app_tarball = app_upgrade["tarball"];
    pkgs.resolve_with(Json::array({lib_upgrade, app_upgrade}));
    fs::path lib_file = prefix / "acme" / "lib" / "lib.txt";

    // lib 1.1.0 is in place when the download of app fails.
    registry.on("GET", app_tarball, Reply::json(500, {{"error", "boom"}}));
    RunResult failed = env.run({"pkg", "install", "acme/app"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(state(".installed.json"), installed);
    EXPECT_EQ(read_file(lib_file), "lib v1\n") << "the failed run puts the recorded version back";

    // Killed at the same point, the run can put nothing back itself.
    Gate gate;
    kill_install_at_download(*this, gate, app_upgrade);
    EXPECT_EQ(state(".installed.json"), installed);

    // The next install replays the state, every package at its recorded version.
    pkgs.resolve_with(Json::array({lib_entry, app_entry}));
    RunResult replay = env.run({"pkg", "install", "--json"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(read_file(lib_file), "lib v1\n");
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    EXPECT_EQ(names_in(prefix / "acme"), (std::vector<std::string>{"app", "lib"}));
}

// The installed state is written before the lock: a run killed between the
// two leaves a lock naming the versions before it (or none at all), and the
// next install, finding every package at its recorded version, must still
// bring the lock in line.
TEST_F(PkgInstall, TheLockCatchesUpWithTheInstalledState) {
    serve_both();
    install_both();
    std::string lock_before_upgrade = state(".lock.json");
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app_package("2.2.0"))}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/app"}).status, 0);
    Json expected = Json::parse(state(".lock.json"))["packages"];
    ASSERT_EQ(expected["acme/app"]["version"], "2.2.0");

    struct Case {
        const char* name;
        std::optional<std::string> lock;  // nullopt: no lock file
    };
    for (const Case& c : {Case{"killed between the two writes", lock_before_upgrade}, Case{"lock removed", {}}}) {
        SCOPED_TRACE(c.name);
        if (c.lock) write_file_atomic(prefix / ".lock.json", *c.lock);
        else fs::remove(prefix / ".lock.json");
        std::string installed = state(".installed.json");
        registry.clear_requests();
        RunResult r = env.run({"pkg", "install", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/app-2.2.0.tgz").empty());
        EXPECT_EQ(state(".installed.json"), installed);
        EXPECT_EQ(Json::parse(state(".lock.json"))["packages"], expected);
    }
}

TEST_F(PkgInstall, AnUpgradeReplacesTheModuleAndDropsSkillsItNoLongerShips) {
    serve_both();
    TestPackage v1 = app_package();
    v1.files["skills/helper/SKILL.md"] = "helper\n";
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(v1)}));
    install_both();
    EXPECT_TRUE(fs::exists(skills() / "helper" / "SKILL.md"));
    // A file the user left in a delivered unit is not kept by the upgrade.
    std::ofstream(skills() / "app" / "notes.txt") << "mine";

    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app_package("2.2.0"))}));
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "script err\n"
              "hint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n"
              "hint [SKILLS_REMOVED]: acme/app removed 1 skill(s) this version dropped: helper\n");
    EXPECT_FALSE(fs::exists(skills() / "helper"));
    EXPECT_FALSE(fs::exists(skills() / "app" / "notes.txt"));
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "skills"));
    EXPECT_EQ(Json::parse(state(".installed.json"))["acme/app"]["delivered_skills"], Json::array({"app"}));
}

// A run killed after it delivered an upgrade's skills and before the
// installed state recorded the upgrade: the next run puts the skills back
// as the state records them, as it does the module; a run killed after the
// state recorded the upgrade keeps them. Either way nothing of the killed
// run is left in the skills directory. A run in another prefix, which
// shares the skills directory but not the state, leaves them as they are
// for the killed run's own prefix to settle.
TEST_F(PkgInstall, AKilledRunsSkillsEndAsTheStateRecordsThem) {
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    TestPackage v1 = app_package();
    v1.files["skills/helper/SKILL.md"] = "helper\n";
    Json app_v1 = pkgs.publish(v1);
    TestPackage v2 = app_package("2.2.0");
    v2.files["skills/fresh/SKILL.md"] = "fresh\n";
    Json app_v2 = pkgs.publish(v2);
    TestPackage lib2 = lib_package();
    lib2.version = "1.1.0";
    Json lib_v2 = pkgs.sign(lib2);

    struct Case {
        const char* what;
        bool recorded;
        std::string version;
        std::vector<std::string> skills;
        bool other_prefix_first = false;
    };
    const std::vector<Case> cases = {
        {"killed before the state recorded the upgrade", false, "2.1.0", {"app", "helper"}},
        {"killed after the state recorded it", true, "2.2.0", {"app", "fresh"}},
        {"killed before, and another prefix's run first", false, "2.1.0", {"app", "helper"}, true},
        {"killed after, and another prefix's run first", true, "2.2.0", {"app", "fresh"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(skills());
        pkgs.resolve_with(Json::array({lib_entry, app_v1}));
        install_both();
        // app 2.2.0 is delivered, then the run is killed downloading lib.
        pkgs.resolve_with(Json::array({app_v2, lib_v2}));
        Gate gate;
        kill_install_at_download(*this, gate, lib_v2);
        ASSERT_EQ(slurp(skills() / "fresh" / "SKILL.md"), "fresh\n");
        if (c.recorded) {
            Json installed = Json::parse(state(".installed.json"));
            installed["acme/app"]["version"] = "2.2.0";
            installed["acme/app"]["delivered_skills"] = Json::array({"app", "fresh"});
            write_installed_state(prefix, installed);
        }

        pkgs.resolve_with(Json::array({lib_entry}));
        if (c.other_prefix_first) {
            const fs::path other = use_install_prefix(env, env.home() / "other-prefix");
            fs::remove_all(other);
            ASSERT_EQ(env.run({"pkg", "install", "acme/lib"}).status, 0);
            EXPECT_EQ(slurp(skills() / "fresh" / "SKILL.md"), "fresh\n") << "not that prefix's to settle";
            use_install_prefix(env, prefix);
        }
        RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide " + c.version + "\n");
        EXPECT_EQ(slurp(skills() / "app" / "docs" / "guide.md"), "# guide " + c.version + "\n");
        EXPECT_EQ(names_in(skills()), c.skills);
    }
}

// A skill a killed run placed and never recorded is for the next run in
// that run's prefix to settle: an install in another prefix never takes it
// for its package's, even where that package's install script lays it
// afresh meanwhile, so no prefix records a skill the settle then takes
// away.
TEST_F(PkgInstall, ASkillAKilledRunPlacedIsNoOtherPrefixs) {
    pkgs.serve_key();
    TestPackage lib = lib_package();
    lib.files["skills/helper/SKILL.md"] = "helps\n";
    const Json plain = pkgs.publish(lib);
    lib.version = "1.1.0";
    lib.files["install.sh"] =
        "rm -rf \"$HOME/.claude/skills/helper\" && cp -R skills/helper \"$HOME/.claude/skills/\"\n";
    lib.scripts = {{"install", "./install.sh"}};
    const Json laying = pkgs.publish(lib);
    const fs::path other = env.home() / "other-prefix";
    for (const Json& in_other : {plain, laying}) {
        SCOPED_TRACE(in_other["version"].get<std::string>());
        for (const fs::path& p : {prefix, other, skills()}) fs::remove_all(p);
        // lib's skill is placed, then the run is killed downloading app.
        pkgs.resolve_with(Json::array({plain, app_entry}));
        Gate gate;
        kill_install_at_download(*this, gate, app_entry);
        ASSERT_TRUE(fs::exists(skills() / "helper" / "SKILL.md"));

        use_install_prefix(env, other);
        pkgs.resolve_with(Json::array({in_other}));
        RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(installed_state(other)["acme/lib"]["delivered_skills"], Json::array()) << r.out;
        use_install_prefix(env, prefix);
        env.run({"pkg", "uninstall", "acme/none"});
        for (const fs::path& p : {prefix, other}) {
            const Json state = installed_state(p);
            for (const auto& [name, entry] : state.items())
                for (const Json& skill : entry.value("delivered_skills", Json::array()))
                    EXPECT_TRUE(fs::exists(skills() / skill.get<std::string>())) << p << " records " << skill;
        }
    }
}

// A run killed installing the first package of an owner leaves a stage no
// record leads to: the next run of a verb that changes the prefix settles
// it all the same, by the records in the stage.
TEST_F(PkgInstall, AKilledRunsStageNoRecordLeadsToIsSettled) {
    pkgs.serve_key();
    TestPackage tool = lib_package();
    tool.slug = "tool";
    const Json tool_entry = pkgs.publish(tool);
    TestPackage other = lib_package();
    other.owner = "zeta";
    other.slug = "other";
    const Json other_entry = pkgs.sign(other);
    TempDir checkout;
    checkout.write("package.json", R"({"slug": "other", "version": "1.0.0"})");
    const std::vector<std::vector<std::string>> verbs = {
        {"pkg", "uninstall", "zeta/none"},
        {"pkg", "link", "zeta/other@1.0.0", "--path", checkout.path().string()},
    };
    for (const std::vector<std::string>& verb : verbs) {
        SCOPED_TRACE(verb[1]);
        fs::remove_all(prefix);
        pkgs.resolve_with(Json::array({tool_entry, other_entry}));
        Gate gate;
        kill_install_at_download(*this, gate, other_entry, "acme/tool");
        ASSERT_TRUE(fs::exists(prefix / "acme" / "tool" / "lib.txt"));
        ASSERT_FALSE(installed_state(prefix).contains("acme/tool"));

        env.run(verb);
        EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{});
        EXPECT_FALSE(installed_state(prefix).contains("acme/tool"));
    }
}

TEST_F(PkgInstall, UnwritablePlacesEndTheRunNamingThePlace) {
    serve_both();
    // A prefix below a regular file: the lock step fails before any request.
    std::ofstream(env.home() / "plain") << "x";
    use_install_prefix(env, env.home() / "plain" / "prefix");
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "making the install prefix: " + (env.home() / "plain" / "prefix").string() +
                  ": Not a directory (os error 20)")
        << r.err;
    EXPECT_TRUE(registry.requests().empty());

    // A directory where .installed.json belongs: that write fails, and the lock
    // file is then not written either.
    use_install_prefix(env, prefix);
    fs::create_directories(prefix / ".installed.json");
    env.set("ORIKPKG_IGNORE_SCRIPTS", "1");
    r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("writing .installed.json: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(prefix / ".lock.json"));
}

}  // namespace
}  // namespace orik::test
