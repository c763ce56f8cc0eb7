// pkg uninstall: what it refuses, what it deletes, and that nothing outside a
// package's own directory is touched, whatever the state file says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "access/fs.hpp"
#include "support/account_entries.hpp"
#include "support/cli_runner.hpp"
#include "support/install_prefix.hpp"
#include "support/programs_on_path.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Fixture for `pkg uninstall` runs. A test plants a state file and one directory per entry below
// `prefix`, runs the program through `env`, then checks exit status, output, the state file and
// which directories are left. `skills` is where delivered skills live, below the same home that
// the program sees.
class PkgUninstall : public RegistryTest {
protected:
    fs::path prefix;
    fs::path skills;

    void SetUp() override {
        RegistryTest::SetUp();
        prefix = use_install_prefix(env);
        skills = env.home() / ".claude" / "skills";
    }

    // Writes the state file and a marker file in each entry's module directory.
    void install(const Json& state) {
        // The directory is derived as the state describes it: owner if it is a string, then slug,
        // or the entry's key when there is no string slug. `acme/lib` lands in prefix/acme/lib,
        // and `solo` with only a version lands in prefix/solo. Owner and slug are not checked
        // here, so an entry with `..` in them would put its marker outside the prefix.
        write_installed_state(prefix, state);
        fs::create_directories(prefix / ".cache");
        for (const auto& [name, entry] : state.items()) {
            fs::path dir = prefix;
            if (entry.contains("owner") && entry["owner"].is_string()) dir /= entry["owner"].get<std::string>();
            dir /= entry.contains("slug") && entry["slug"].is_string() ? entry["slug"].get<std::string>() : name;
            fs::create_directories(dir);
            std::ofstream(dir / "marker") << name;
        }
    }
    Json state() const { return installed_state(prefix); }
    // Lists the entry names in file order, which the swap-remove case depends on. The state is
    // held in a local because `items()` only refers to the object it is called on; calling it on
    // the temporary from `state()` would leave the loop reading a destroyed object.
    std::vector<std::string> keys() const {
        const Json current = state();
        std::vector<std::string> out;
        for (const auto& [k, v] : current.items()) out.push_back(k);
        return out;
    }
};

// Builds a complete entry at a fixed version 1.0.0. `dependencies` is present even when none are
// given, as an empty object.
Json entry(const std::string& owner, const std::string& slug, Json deps = Json::object()) {
    return {{"version", "1.0.0"}, {"owner", owner}, {"slug", slug}, {"dependencies", std::move(deps)}};
}

// Runs a table of argument lists against small states. A refusal must leave the state file byte
// for byte as it was and the markers in place; a success must report the removed names in order
// and delete their directories.
TEST_F(PkgUninstall, ResolvesRefusesAndRemovesInOrder) {
    const Json lib = entry("acme", "lib");
    const Json app = entry("acme", "app", {{"acme/lib", "^1"}});
    struct Case {
        std::string name;
        Json state;
        std::vector<std::string> args;
        std::optional<std::string> error;  // nullopt: success
        // Expected names in order of removal. Refused cases put nullptr here, which is not read
        // because their branch ends before the comparison.
        Json removed;
        // Compared as a sequence, so the order counts. Refused cases are held to the unchanged
        // file text instead.
        std::vector<std::string> keys_after;
    };
    // Some outcomes depend on order. Naming app before lib works without --force, since app no
    // longer counts as a dependent when lib is checked. Naming app a second time fails because it
    // already counts as removed, yet its directory must still be there. Taking b out of a, b, c, d
    // moves the last entry into the gap, giving a, d, c. A bare slug that matches two entries is
    // reported as not installed.
    const std::vector<Case> cases = {
        {"unique bare slug", {{"acme/lib", lib}}, {"lib"}, std::nullopt, {"acme/lib"}, {}},
        {"ambiguous bare slug",
         {{"acme/lib", lib}, {"other/lib", entry("other", "lib")}},
         {"lib"},
         "lib is not installed",
         nullptr,
         {"acme/lib", "other/lib"}},
        {"still depended on",
         {{"acme/lib", lib}, {"acme/app", app}},
         {"acme/lib"},
         "acme/lib is required by: acme/app. Re-run with --force to remove it anyway.",
         nullptr,
         {"acme/lib", "acme/app"}},
        {"forced", {{"acme/lib", lib}, {"acme/app", app}}, {"acme/lib", "--force"}, std::nullopt, {"acme/lib"},
         {"acme/app"}},
        {"dependent first", {{"acme/lib", lib}, {"acme/app", app}}, {"acme/app", "acme/lib"}, std::nullopt,
         {"acme/app", "acme/lib"}, {}},
        {"a later refusal deletes nothing",
         {{"acme/app", app}, {"acme/lib", lib}},
         {"acme/app", "acme/lib", "acme/app"},
         "acme/app is not installed",
         nullptr,
         {"acme/app", "acme/lib"}},
        {"no slug member", {{"solo", {{"version", "1"}}}}, {"solo"}, std::nullopt, {"solo"}, {}},
        {"swap-remove",
         {{"a", {{"slug", "a"}}}, {"b", {{"slug", "b"}}}, {"c", {{"slug", "c"}}}, {"d", {{"slug", "d"}}}},
         {"b"},
         std::nullopt,
         {"b"},
         {"a", "d", "c"}},
        {"nothing named", {{"a", {{"slug", "a"}}}}, {}, std::nullopt, Json::array(), {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from an empty prefix, or markers and directories from the case before would count
        // in this one.
        fs::remove_all(prefix);
        install(c.state);
        const std::string before = try_read_file(prefix / ".installed.json").value_or("");
        std::vector<std::string> args = {"pkg", "uninstall"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        RunResult r = env.run(args);
        if (c.error) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err_json()["data"]["error"], *c.error) << r.err;
            EXPECT_EQ(try_read_file(prefix / ".installed.json").value_or(""), before);
            // A missing owner becomes an empty path part, which changes nothing: prefix / "" /
            // "solo" is prefix/solo. The slug falls back to the entry's key, the same rule
            // `install` uses to place the marker.
            for (const auto& [name, e] : c.state.items())
                EXPECT_TRUE(fs::exists(prefix / e.value("owner", "") / e.value("slug", name) / "marker")) << name;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"], (Json{{"removed", c.removed}}));
        EXPECT_EQ(keys(), c.keys_after);
        // Each name in `removed` must be a key of the case's own state, because looking up an
        // absent key in a const Json is undefined.
        for (const std::string name : c.removed)
            EXPECT_FALSE(fs::exists(prefix / c.state[name].value("owner", "") / c.state[name].value("slug", name)))
                << name;
    }
    // Checked once after the loop, so it covers both refusals and removals: uninstalling works
    // from local files and asks the registry nothing.
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(PkgUninstall, WithoutAStateFileItWritesAnEmptyOne) {
    RunResult r = env.run({"pkg", "uninstall"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --json the result is printed bare and indented by two spaces; with it, the same
    // object sits under `data`.
    EXPECT_EQ(r.out, "{\n  \"removed\": []\n}\n");
    EXPECT_EQ(state(), Json::object());
}

// Two packages go in one run: one whose script leaves proof that it ran, and one whose script
// fails. The failing script must neither change the exit status nor keep its package installed.
TEST_F(PkgUninstall, RunsTheUninstallScriptAndDeletesTheSkillsItDelivered) {
    Json tool = entry("acme", "tool");
    // Only the first item names a skill. The number is not a string, and `..` would lead from the
    // skills root up to .claude, so both have to be passed over without failing the run.
    tool["delivered_skills"] = {"tool-skill", 7, ".."};
    Json failing = entry("acme", "bad");
    install({{"acme/tool", tool}, {"acme/bad", failing}});
    // Writing out $PWD proves two things at once: that the script ran, and that its working
    // directory was the package's own.
    std::ofstream(prefix / "acme" / "tool" / "uninstall.sh") << "echo \"$PWD\" > \"$HOME/uninstalled\"\n";
    std::ofstream(prefix / "acme" / "bad" / "uninstall.sh") << "exit 3\n";
    fs::create_directories(skills / "tool-skill");
    fs::create_directories(skills / "other-skill");

    // A relative prefix: the script still runs, by an absolute path.
    use_install_prefix(env, "modules");
    // The relative `modules` is resolved against the working directory, so home has to be current
    // for it to mean the directory that `prefix` still names by its absolute path.
    env.set_cwd(env.home());
    RunResult r = env.run({"pkg", "uninstall", "acme/tool", "acme/bad"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(try_read_file(env.home() / "uninstalled").value_or(""), (prefix / "acme" / "tool").string() + "\n");
    EXPECT_FALSE(fs::exists(prefix / "acme" / "tool"));
    EXPECT_FALSE(fs::exists(prefix / "acme" / "bad"));
    EXPECT_FALSE(fs::exists(skills / "tool-skill"));
    // A skill the package did not list stays, so deletion goes by the entry's list and not by what
    // lies in the skills root.
    EXPECT_TRUE(fs::exists(skills / "other-skill"));
    EXPECT_EQ(state(), Json::object());
}

// A script whose bash cannot be started is not run: said, naming bash and
// why, and the package goes all the same.
TEST_F(PkgUninstall, AScriptWhoseBashCannotBeStartedIsSaid) {
    // The result decides two things below: whether the process limit case can be tried at all, and
    // whether the tree has to be handed to another user.
    const bool limits_hold = run_as_a_user_of_its_own(env, {env.home()});
    for (Unstartable how : kEveryWayToFail) {
        SCOPED_TRACE(described(how));
        if (how == Unstartable::process_limit && !limits_hold) continue;
        // Installed afresh each time round, since the run before has removed the package and its
        // entry.
        install({{"acme/tool", entry("acme", "tool")}});
        const fs::path script = prefix / "acme" / "tool" / "uninstall.sh";
        write_file_atomic(script, "echo ran > \"$HOME/uninstalled\"\n");
        // The script runs only as a file of the user's own.
        if (limits_hold) {
            // This has to come after the package and script are written: the test process creates
            // them, so they would otherwise belong to it and not to the user the program runs as.
            // `running_as()` is dereferenced only when `limits_hold` is true.
            ASSERT_TRUE(give_tree(env.home(), env.running_as()->uid, env.running_as()->gid));
        }
        ProgramsOnPath programs(env, env.home() / "programs", {"bash"});
        programs.unstartable("bash", how);
        RunResult r = env.run({"pkg", "uninstall", "acme/tool"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Searching for the whole sentence pins the package name, the script's full path and the
        // reason, while leaving room for other output on stderr.
        EXPECT_NE(r.err.find("warning: acme/tool: did not run " + script.string() + ": cannot start bash: " +
                             start_error(how) + "; undo by hand what it would have undone, if anything\n"),
                  std::string::npos)
            << r.err;
        // The script's only effect is this file, so its absence shows that no other shell ran the
        // script instead.
        EXPECT_FALSE(fs::exists(env.home() / "uninstalled"));
        EXPECT_FALSE(fs::exists(prefix / "acme" / "tool"));
        EXPECT_EQ(state(), Json::object());
    }
}

TEST_F(PkgUninstall, ALinkedPackageLosesItsLinkNotItsCheckout) {
    install({{"acme/dev", {{"owner", "acme"}, {"slug", "dev"}, {"linked", true}}}});
    fs::path checkout = env.home() / "checkout";
    fs::create_directories(checkout);
    std::ofstream(checkout / "main.c") << "int main;";
    // `install` made a real directory here. It has to go first, because a symlink cannot be
    // created where something already exists.
    fs::remove_all(prefix / "acme" / "dev");
    fs::create_directory_symlink(checkout, prefix / "acme" / "dev");

    RunResult r = env.run({"pkg", "uninstall", "acme/dev"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `symlink_status` looks at the link itself. A plain `exists` follows it, so a link left
    // dangling after its checkout was deleted would pass as removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix / "acme" / "dev")));
    EXPECT_TRUE(fs::exists(checkout / "main.c"));
}

// A linked checkout made under umask 002 is open to its group: a group that
// is the user's alone (root's, or a private group of the user's) is the
// user's own, and the checkout's uninstall.sh runs.
TEST_F(PkgUninstall, UnderUmask002ALinkedCheckoutsScriptRunsWhereItsGroupIsTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "account entries of a test's own need root";
    // `env` is given a pointer to this object, so it has to outlive the runs below.
    const AccountEntries accounts({account_entry("root", 0, 0), account_entry("user", THE_USER, THE_USER)},
                                  {group_entry("root", 0), group_entry("user", THE_USER)});
    struct Case {
        const char* what;
        // nullopt keeps the test's own user, which is root here because the test is skipped
        // otherwise.
        std::optional<RunAs> who;
        // Serves as both user and group id when the tree is handed over, and is the number `id -u`
        // must print.
        unsigned uid;
    };
    const std::vector<Case> cases = {
        {"root", std::nullopt, 0},
        {"a user with a group of their own", RunAs{THE_USER, THE_USER, {}}, THE_USER},
    };
    const fs::path checkout = env.home() / "checkout";
    env.use_accounts(&accounts);
    env.set_umask(002);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(checkout);
        // A file left by the first case would otherwise hide that the second script did not run.
        fs::remove(env.home() / "uninstalled");
        install({{"acme/dev", {{"owner", "acme"}, {"slug", "dev"}, {"linked", true}}}});
        fs::remove_all(prefix / "acme" / "dev");
        // The link may be made before its target: the checkout comes into being on the next line,
        // when the script is written through its own path.
        fs::create_directory_symlink(checkout, prefix / "acme" / "dev");
        write_file_creating_dirs(checkout / "uninstall.sh", "id -u > \"$HOME/uninstalled\"\n");
        // The modes are set outright so that they do not depend on the test process's own umask.
        // They are what umask 002 leaves: 0777 becomes 0775 for the directory and 0666 becomes
        // 0664 for the script, both writable by the group.
        fs::permissions(checkout, fs::perms(0775));
        fs::permissions(checkout / "uninstall.sh", fs::perms(0664));
        // Ownership is changed last, once all the files of this case exist, so that none stays
        // with the test's own user.
        ASSERT_TRUE(give_tree(env.home(), c.uid, c.uid));

        env.run_as(c.who);
        RunResult r = env.run({"pkg", "uninstall", "acme/dev", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The fallback text cannot equal a user id, so a script that did not run shows up plainly
        // in the failure message.
        EXPECT_EQ(try_read_file(env.home() / "uninstalled").value_or("<not run>"), std::to_string(c.uid) + "\n")
            << r.err;
        EXPECT_TRUE(fs::exists(checkout / "uninstall.sh"));
    }
}

// An entry whose owner or slug names no package directory of its own (the
// prefix itself, a place outside it, its own files, a directory inside
// another package) is refused with the entry named, before anything is
// removed: not the packages named before it, not the state file.
TEST_F(PkgUninstall, EntriesOutsideTheirSlotAreRefusedBeforeAnythingGoes) {
    // Two sound packages form the base. The files planted next lie where the bad entries point or
    // close by, so that a wrong deletion would be noticed.
    install({{"acme/keep", entry("acme", "keep")}, {"acme/tool", entry("acme", "tool")}});
    fs::create_directories(prefix / "acme" / "tool" / "docs");
    std::ofstream(prefix / "acme" / "tool" / "docs" / "marker") << "docs";
    std::ofstream(prefix / ".cache" / "keep.tgz") << "tgz";
    fs::create_directories(env.home() / "x");
    std::ofstream(env.home() / "x" / "precious") << "mine";
    const Json installed = state();

    struct Case {
        std::string name;
        Json entry;
        std::string refused;  // what the error names
    };
    // An empty slug means the prefix itself and `..` its parent. Owner `../x` with slug `precious`
    // leads to the file planted in home. The last two split the same path, acme/tool/docs, in
    // different places, so the error blames the slug in one and the owner in the other.
    const std::vector<Case> cases = {
        {"empty", {{"slug", ""}}, "its slug ''"},
        {"dots", {{"slug", ".."}}, "its slug '..'"},
        {"cache", {{"slug", ".cache"}}, "its slug '.cache'"},
        {"escape", {{"owner", "../x"}, {"slug", "precious"}}, "its owner '../x'"},
        {"acme/tool/docs", {{"owner", "acme"}, {"slug", "tool/docs"}}, "its slug 'tool/docs'"},
        {"tool/docs", {{"owner", "acme/tool"}, {"slug", "docs"}}, "its owner 'acme/tool'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds its bad entry to a fresh copy, so entries from earlier cases do not pile
        // up.
        Json all = installed;
        all[c.name] = c.entry;
        // Only the state file is written. `install` would create the directories these entries
        // point to and drop markers in them.
        write_installed_state(prefix, all);
        const std::string before = try_read_file(prefix / ".installed.json").value_or("");

        // The sound package is named first. If names were checked and removed one at a time, it
        // would be gone by the time the bad one was refused.
        RunResult r = env.run({"pkg", "uninstall", "acme/keep", c.name, "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err_json()["data"]["error"],
                  "refusing to uninstall '" + c.name + "': " + c.refused +
                      " in .installed.json does not name a package directory of its own below the install prefix")
            << r.err;
        EXPECT_EQ(try_read_file(prefix / ".installed.json").value_or(""), before);
        for (const fs::path& kept : {prefix / "acme" / "keep" / "marker", prefix / "acme" / "tool" / "docs" / "marker",
                                    prefix / ".cache" / "keep.tgz", env.home() / "x" / "precious"})
            EXPECT_TRUE(fs::exists(kept)) << kept;
    }
}

// Names that leave the skills root, and those of the entries the program
// keeps there for the user (a skill that could not go back), are no skills
// of the package's.
TEST_F(PkgUninstall, DeliveredSkillsOutsideTheirSlotAreLeftAlone) {
    fs::create_directories(env.home() / ".claude" / "other");
    const std::string kept = "helper.kept-4242-0123456789abcdef";
    fs::create_directories(skills / kept);
    // Joined to the skills root, `..` is .claude while the empty name and `.` are the root itself.
    // Following any of them would delete a directory checked below. The package is still removed
    // normally, without an error.
    install({{"skill", {{"slug", "skill"}, {"delivered_skills", {"..", "", ".", kept}}}}});
    RunResult r = env.run({"pkg", "uninstall", "skill"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state(), Json::object());
    EXPECT_FALSE(fs::exists(prefix / "skill"));
    EXPECT_TRUE(fs::exists(env.home() / ".claude" / "other"));
    EXPECT_TRUE(fs::exists(skills / kept));
}

TEST_F(PkgUninstall, WaitsForAnInstallInProgress) {
    install({{"acme/lib", entry("acme", "lib")}});
    // O_CLOEXEC keeps this descriptor out of the program started below. An flock lasts until the
    // last copy of its descriptor is closed, so an inherited copy would keep the lock held after
    // the close here and the program would wait on itself.
    int fd = ::open((prefix / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    RunningCli waiting = env.start({"pkg", "uninstall", "acme/lib"});
    // Waiting for the message first gives the next check its meaning: the program has reached the
    // lock, so the directory is there because it is blocked and not because it has yet to start.
    ASSERT_TRUE(waiting.wait_for_err("waiting for another orik-wiki install to finish...\n"));
    EXPECT_TRUE(fs::exists(prefix / "acme" / "lib"));
    ::close(fd);
    RunResult r = waiting.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(prefix / "acme" / "lib"));
}

}  // namespace
}  // namespace orik::test
