// What an install killed in the middle of replacing a file or a module
// leaves in the prefix, and the next run clearing it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/entry_identity.hpp"
#include "access/open_below.hpp"
#include "access/swap.hpp"
#include "access/unique_fd.hpp"
#include "commands/pkg/change/stages.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "e2e/pkg/installed_fixture.hpp"
#include "support/child_process.hpp"
#include "support/live_run.hpp"
#include "support/read_file.hpp"
#include "support/written_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class InstallLeftovers : public PackagesTest {
protected:
    void SetUp() override {
        PackagesTest::SetUp();
        pkgs.serve_key();
        pkgs.resolve_with(Json::array({pkgs.publish(TestPackage{})}));
    }
};

// What a run killed in the middle of a change of acme/tool in `prefix`
// leaves in the owner directory `owner`: an install's upgrade, placed (a
// module whose README.md holds `placed`) and never recorded; or, without
// `placed`, an uninstall's removal of the module. In a forked child that
// ends as a kill ends it. Its stage, named with the killed run's process id.
fs::path killed_change(const fs::path& prefix, const fs::path& owner, const std::optional<std::string>& placed) {
    const Json before = installed_state(prefix)["acme/tool"];
    const std::string record =
        commands::pkg::change::change_record(entry_identity(open_dir(prefix).get(), "").value(), "acme/tool", &before);
    ChildOutcome child = run_in_child([&] {
        UniqueFd dir(::open(owner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        SwapDir stage(dir.get(), owner, commands::pkg::change::kStageTag, "module");
        if (!placed) {
            Swap swap(stage, "tool", record);
            swap.take();
            ::_exit(0);
        }
        Swap swap(stage, "tool", record);
        UniqueFd made(::openat(swap.make_dir(), "README.md", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (::write(made.get(), placed->data(), placed->size()) != static_cast<ssize_t>(placed->size())) return 1;
        swap.place();
        ::_exit(0);
    });
    if (child.exit_code != 0) throw std::runtime_error("the killed run failed: " + child.err);
    for (const std::string& name : names_in(owner))
        if (name.starts_with(".orik-wiki-stage-")) return owner / name;
    throw std::runtime_error("the killed run left no stage");
}

TEST_F(InstallLeftovers, TheNextRunRemovesTheCopiesOfKilledWritesOnly) {
    const pid_t ended = ended_process_id();
    struct Case {
        fs::path path;
        bool removed;
        bool live = false;  // its writer goes on, holding it
    };
    const std::vector<Case> cases = {
        // A run killed while replacing the state, the lock, the key pin or a cached tarball.
        {prefix / fmt::format("..installed.json.tmp-{}-0000000000000000", ended), true},
        {prefix / fmt::format("..lock.json.tmp-{}-7777777777777777", ended), true},
        {prefix / ".cache" / fmt::format("..registry-keys.json.tmp-{}-1111111111111111", ended), true},
        {prefix / ".cache" / fmt::format(".acme__tool-1.0.0.tgz.tmp-{}-2222222222222222", ended), true},
        // A writer still running, holding it, may yet rename its copy.
        {prefix / fmt::format("..installed.json.tmp-{}-8888888888888888", ended), false, true},
        // Names that only look like a copy are someone else's.
        {prefix / fmt::format("..installed.json.tmp-{}-xxxxxxxxxxxxxxxx", ended), false},
        {prefix / fmt::format(".installed.json.tmp-{}", ended), false},
        {prefix / fmt::format("notes.tmp-{}-0000000000000000", ended), false},
        // The serial numbers copies once had in place of the random part.
        {prefix / fmt::format("..installed.json.tmp-{}-0", ended), false},
    };
    std::vector<UniqueFd> held;
    for (const Case& c : cases) {
        fs::create_directories(c.path.parent_path());
        write_file_atomic(c.path, "{\"half");
        if (c.live) held.push_back(hold_as_a_live_run(c.path));
    }
    fs::create_directories(prefix / fmt::format("..lock.json.tmp-{}-3333333333333333", ended));
    // Where the cache makes no unnamed files, a download is made in a
    // private directory of its run: one a killed run left goes with its
    // tarball; one holding anything else is no run's.
    struct Download {
        fs::path dir;
        const char* holds;
        bool removed;
        bool live = false;
    };
    const std::vector<Download> downloads = {
        {prefix / ".cache" / fmt::format(".orik-wiki-fetched-{}-4444444444444444", ended), "acme__tool-1.0.0.tgz",
         true},
        {prefix / ".cache" / fmt::format(".orik-wiki-fetched-{}-5555555555555555", ended), "notes/plan.txt", false},
        {prefix / ".cache" / fmt::format(".orik-wiki-fetched-{}-6666666666666666", ended), "acme__tool-1.0.0.tgz",
         false, true},
    };
    for (const Download& d : downloads) {
        fs::create_directories((d.dir / d.holds).parent_path());
        write_file_atomic(d.dir / d.holds, "half a tarball");
        if (d.live) held.push_back(hold_as_a_live_run(d.dir));
    }

    RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    for (const Download& d : downloads) EXPECT_EQ(fs::exists(d.dir), !d.removed) << d.dir;
    EXPECT_TRUE(fs::is_directory(prefix / fmt::format("..lock.json.tmp-{}-3333333333333333", ended))) << "only files are copies";
    EXPECT_EQ(read_file(prefix / "acme" / "tool" / "README.md"), "# tool\n");
}

// A killed upgrade's stage keeps the module directory it replaced: the next
// run puts that one back, since the state still records it, and removes
// the stage; but only once the killed run is over, whoever has its process
// id since, and only where no other user can have renamed an entry of the
// user's to a stage's name: there the stage stays, and the run says so once.
TEST_F(InstallLeftovers, AKilledUpgradeIsTakenBackOnlyWhenItsRunIsOverAndTheDirectoryKeepsTheUsersEntries) {
    ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
    // A process started after the stage was left, given the killed run's id.
    ChildRun later([] {
        for (;;) ::pause();
        return 0;
    });
    struct Case {
        const char* what;
        fs::perms mode;
        std::optional<int> pid;  // given to the stage's name in place of the killed run's
        bool aged = false;       // left an hour ago
        bool locked = false;     // its run holds it still
        bool taken_back = true;
    };
    const fs::perms own = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const std::vector<Case> cases = {
        {"in the user's own directory", own, std::nullopt},
        {"in a directory open to all under the sticky bit", fs::perms::all | fs::perms::sticky_bit, std::nullopt},
        {"in a directory open to all", fs::perms::all, std::nullopt, false, false, false},
        {"its process id since another process's", own, later.pid(), true},
        {"its run still going, holding it", own, ::getpid(), true, true, false},
    };
    const fs::path owner = prefix / "acme";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(owner, own);
        fs::path stage = killed_change(prefix, owner, "the killed run's");
        if (c.pid) {
            const fs::path named = owner / fmt::format(".orik-wiki-stage-{}-0123456789abcdef", *c.pid);
            fs::rename(stage, named);
            stage = named;
        }
        fs::permissions(owner, c.mode);
        if (c.aged) left_long_ago(stage);
        UniqueFd held;
        if (c.locked) held = hold_as_a_live_run(stage);

        RunResult r = env.run({"pkg", "install", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(owner / "tool" / "README.md"), c.taken_back ? "# tool\n" : "the killed run's");
        EXPECT_EQ(fs::exists(stage), !c.taken_back);
        const std::string said = "warning: " + stage.string() + " was left by a run of yours that was killed";
        const bool shared = c.mode == fs::perms::all;
        EXPECT_EQ(r.err.find(said) != std::string::npos, shared) << r.err;
        EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said once: " << r.err;
        held.reset();
        fs::permissions(owner, own);
        fs::remove_all(stage);
        fs::remove_all(owner / "tool");
        ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
    }
}

// An uninstall killed while it removed a module leaves the package recorded
// and the module in its stage: the next run puts it back, as the state
// records it, and the stage goes.
TEST_F(InstallLeftovers, AKilledUninstallIsUndoneByTheNextRun) {
    ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
    const fs::path stage = killed_change(prefix, prefix / "acme", std::nullopt);
    ASSERT_FALSE(fs::exists(prefix / "acme" / "tool"));

    RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(read_file(prefix / "acme" / "tool" / "README.md"), "# tool\n");
    EXPECT_TRUE(installed_state(prefix).contains("acme/tool"));
}

// A killed upgrade had moved the module aside, and another user has taken
// its name since (the owner directory is open to all under the sticky bit,
// so that entry stays theirs): the module cannot go back, and the next run
// keeps it beside the name, never removing it with the stage, and says where.
TEST_F(InstallLeftovers, AModuleThatCannotGoBackIsKeptBesideItsNameAndSaidWhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ASSERT_EQ(env.run({"pkg", "install", "acme/tool"}).status, 0);
    const fs::path owner = prefix / "acme";
    killed_change(prefix, owner, "the killed run's");
    fs::remove_all(owner / "tool");
    fs::permissions(owner, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(owner / "tool");
    ASSERT_EQ(::chown((owner / "tool").c_str(), OTHER_USER, OTHER_USER), 0);

    RunResult r = env.run({"pkg", "install", "--json"});
    const std::string theirs = fmt::format(
        "{} belongs to {}, and {} has the sticky bit, which lets only its owner replace or remove it: run this as "
        "that user, or have them remove it",
        (owner / "tool").string(), user_name(OTHER_USER), owner.string());
    EXPECT_EQ(r.status, 1);
    // After the warning, the install of the version recorded refuses their entry.
    EXPECT_NE(r.err.find("\"error\": \"failed to install acme/tool@1.0.0: " + theirs + "\""), std::string::npos)
        << r.err;
    std::vector<std::string> left = names_in(owner);
    ASSERT_EQ(left.size(), 2u) << r.err;
    EXPECT_TRUE(left[1].starts_with("tool.kept-")) << left[1];
    EXPECT_EQ(read_file(owner / left[1] / "README.md"), "# tool\n");
    EXPECT_NE(r.err.find("warning: " + (owner / "tool").string() + " belongs to " + user_name(OTHER_USER) + ", and " +
                         owner.string() +
                         " has the sticky bit, which lets only its owner replace or remove it, so the module that "
                         "stood at " +
                         (owner / "tool").string() + " could not be put back there and is kept at " +
                         (owner / left[1]).string() + ": have them remove it, then move yours back\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace orik::test
