// repo download interrupted while the archive streams in, and what runs
// killed outright leave: after Ctrl-C, a kill or a closed terminal nothing of
// the part stays in the temporary directory once the run has ended by that
// signal, and the next download removes what ended runs of this user left
// there and beside its output, and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "support/child_process.hpp"
#include "support/live_run.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/streamed_file.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/error.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A part's name as a run with the id `pid` makes it; `random` tells apart
// several of one writer.
std::string part_name(int pid, std::string_view random = "0123456789abcdef") {
    return "orik-wiki-archive-" + std::to_string(pid) + "-" + std::string(random) + ".part";
}

// A private directory's name of the run with the id `pid`, where its part
// is made on a file system that makes no unnamed files.
std::string private_dir_name(int pid, std::string_view random = "0123456789abcdef") {
    return ".orik-wiki-archive-" + std::to_string(pid) + "-" + std::string(random);
}

bool is_private_dir_of(const std::string& name, int pid) {
    const std::string start = ".orik-wiki-archive-" + std::to_string(pid) + "-";
    return name.starts_with(start) && name.size() == start.size() + 16;
}

// Writes `name` in `dir` as another user's file; false, with nothing left
// there, when this process cannot make one (only root can).
bool plant_other_users(const TempDir& dir, const std::string& name) {
    fs::path file = dir.write(name, "theirs");
    if (::geteuid() == 0 && ::lchown(file.c_str(), OTHER_USER, OTHER_USER) == 0) return true;
    fs::remove(file);
    return false;
}

class RepoDownloadLeftovers : public RegistryTest {
protected:
    TempDir work;
    TempDir tmp;
    TempDir outside;
    const std::string archive = zip_archive({{"README.md", "# site\n"}});
    const std::string route = "/api/pages/team/site/archive";
    const std::vector<std::string> args{"repo", "download", "team/site", "--json"};

    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        env.set("TMPDIR", tmp.path().string());
        // A run that went on until the stall limit, rather than stopping on
        // the signal, does not end within the bound the tests wait.
        env.set("ORIK_RAVU_TEST_STALL_SECONDS", "600");
        outside.write("victim", "theirs");
    }

    // Starts a download whose archive stops coming after its first bytes, and
    // returns it once those are in its part, which has no name in the
    // temporary directory: unnamed, or in the run's private directory.
    RunningCli start_stalled() {
        const std::string first = archive.substr(0, 10);
        registry.on("GET", route, Reply::stalled({first}));
        RunningCli run = env.start(args);
        EXPECT_TRUE(wait_for_streamed(run.pid(), tmp.path(), first.size()))
            << "the first bytes never reached a part in " << tmp.path();
        for (const std::string& name : names_in(tmp.path())) EXPECT_TRUE(is_private_dir_of(name, run.pid())) << name;
        return run;
    }

    void serve_archive() { registry.on("GET", route, Reply::text(200, archive, "application/zip")); }

    // Lays in `dir`, at names of the form a sweep looks for, what it must
    // leave whatever the name says: a link to a file outside, a directory
    // and, where this process can make one, another user's file. Gives the
    // names laid.
    std::vector<std::string> plant_what_stays(const TempDir& dir, const std::string& link,
                                              const std::string& directory, const std::string& other_users) {
        fs::create_symlink(outside / "victim", dir / link);
        dir.write(directory + "/f", "kept");
        std::vector<std::string> laid{link, directory};
        if (plant_other_users(dir, other_users)) laid.push_back(other_users);
        return laid;
    }

    // Downloads the archive, which arrives whole, then checks that `dir`
    // holds `kept` alone and that nothing outside was touched.
    void download_and_expect(const TempDir& dir, std::vector<std::string> kept) {
        serve_archive();
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(names_in(dir.path()), kept);
        EXPECT_EQ(read_file(outside / "victim"), "theirs");
        EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
    }
};

TEST_F(RepoDownloadLeftovers, ASignalDuringTheStreamRemovesThePartAndEndsTheRunByIt) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        RunningCli run = start_stalled();
        run.kill(sig);
        std::optional<RunResult> r = run.wait_within(60s);
        ASSERT_TRUE(r) << "the run went on after the signal";
        EXPECT_EQ(r->status, 128 + sig) << r->err;
        EXPECT_EQ(r->out, "");
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
        EXPECT_EQ(names_in(work.path()), std::vector<std::string>{});
    }
}

// A run killed outright leaves nothing, or its private directory with the
// part in it; the next download removes that, an ended run's kept partial
// archive and its private directory, and nothing else.
TEST_F(RepoDownloadLeftovers, AKilledRunsPartGoesWithTheNextDownload) {
    RunningCli run = start_stalled();
    run.kill(SIGKILL);
    std::optional<RunResult> r = run.wait_within(60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 128 + SIGKILL);
    const std::vector<std::string> killed = names_in(tmp.path());
    ASSERT_LE(killed.size(), 1u);
    if (!killed.empty()) {
        EXPECT_TRUE(is_private_dir_of(killed[0], run.pid())) << killed[0];
    }

    // Removed: kept parts and private directories of this user whose writers
    // ended. Kept: a live writer's, another user's, whatever is no regular
    // file or directory there, and every other name.
    const int ended_pid = ended_process_id();
    const std::string ended = std::to_string(ended_pid);
    tmp.write(part_name(ended_pid, "00000000000000aa"), "stale");
    tmp.write(private_dir_name(ended_pid, "00000000000000ee") + "/" + part_name(ended_pid), "stale");
    // A live writer's holds its lock, whatever its process id.
    std::vector<std::string> kept = {part_name(ended_pid, "0000000000000011"),
                                     "orik-wiki-archive-0" + ended + "-0123456789abcdef.part",
                                     "orik-wiki-archive-+" + ended + "-0123456789abcdef.part",
                                     "orik-wiki-archive-" + ended + "-0123456789ABCDEF.part",
                                     "orik-wiki-archive-" + ended + "-0123456789abcde.part",
                                     "orik-wiki-archive-" + ended + "-0123456789abcdef.part.x",
                                     "orik-wiki-archive-" + ended + ".part",
                                     "orik-wiki-archive-" + ended + "-0123456789abcdef",
                                     "x-orik-wiki-archive-" + ended + "-0123456789abcdef.part"};
    for (const std::string& name : kept) tmp.write(name, "kept");
    std::vector<UniqueFd> live;
    live.push_back(hold_as_a_live_run(tmp / kept.front()));
    for (const std::string& dir : {private_dir_name(ended_pid, "0000000000000022"),
                                   private_dir_name(ended_pid, "0123456789ABCDEF"),
                                   private_dir_name(ended_pid, "00000000000000ff")}) {
        tmp.write(dir + "/" + part_name(ended_pid), "kept");
        kept.push_back(dir);
    }
    live.push_back(hold_as_a_live_run(tmp / private_dir_name(ended_pid, "0000000000000022")));
    // The last, another user's where this process can make one.
    if (::geteuid() != 0 || ::lchown((tmp / kept.back()).c_str(), OTHER_USER, OTHER_USER) != 0) {
        fs::remove_all(tmp / kept.back());
        kept.pop_back();
    }
    // A directory of the user's that another user renamed to that form holds
    // more than a part, and stays whole.
    for (const auto& [random, inside] : {std::pair{"00000000000000ab", "notes.txt"}, {"00000000000000ac", "sub/part"}}) {
        const std::string dir = private_dir_name(ended_pid, random);
        tmp.write(dir + "/" + part_name(ended_pid), "mine");
        tmp.write(dir + "/" + inside, "mine");
        kept.push_back(dir);
    }
    for (std::string& name : plant_what_stays(tmp, part_name(ended_pid, "00000000000000bb"),
                                              part_name(ended_pid, "00000000000000cc"),
                                              part_name(ended_pid, "00000000000000dd")))
        kept.push_back(std::move(name));

    download_and_expect(tmp, kept);
    for (const auto& [random, inside] : {std::pair{"00000000000000ab", "notes.txt"}, {"00000000000000ac", "sub/part"}}) {
        const fs::path dir = tmp / private_dir_name(ended_pid, random);
        EXPECT_EQ(read_file(dir / part_name(ended_pid)), "mine");
        EXPECT_EQ(read_file(dir / inside), "mine");
    }
    if (::geteuid() != 0) GTEST_SKIP() << "another user's part was not tried: only root makes one";
}

// What a run killed while it copied the archive across file systems leaves
// beside the output: its copy, which the next download into the same place
// removes. A copy of another name, a live writer's, another user's or one
// that is no regular file stays.
TEST_F(RepoDownloadLeftovers, TheNextDownloadRemovesEndedRunsCopiesBesideItsOutput) {
    const std::string ended = std::to_string(ended_process_id());
    const std::vector<std::string> removed = {".site.zip.tmp-" + ended + "-0000000000000000",
                                              ".site.zip.truncated.tmp-" + ended + "-4444444444444444"};
    for (const std::string& name : removed) work.write(name, "copy");
    std::vector<std::string> kept = {".site.zip.tmp-" + ended + "-5555555555555555",
                                     ".other.zip.tmp-" + ended + "-0000000000000000",
                                     ".site.zip.tmp-0" + ended + "-0000000000000000", ".site.zip.tmp-" + ended + "-0"};
    for (const std::string& name : kept) work.write(name, "kept");
    // A live writer's, holding its lock.
    UniqueFd live = hold_as_a_live_run(work / kept.front());
    for (std::string& name : plant_what_stays(work, ".site.zip.tmp-" + ended + "-1111111111111111",
                                              ".site.zip.tmp-" + ended + "-2222222222222222",
                                              ".site.zip.tmp-" + ended + "-3333333333333333"))
        kept.push_back(std::move(name));
    kept.push_back("site.zip");

    download_and_expect(work, kept);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
    if (::geteuid() != 0) GTEST_SKIP() << "another user's copy was not tried: only root makes one";
}

// Names of the form temporary copies had when they counted up from 0 in
// each process, laid beside the output for every process id the run may
// get: they stay, as no sweep takes them for its own, and the run's copy
// takes a name nobody could lay first.
TEST_F(RepoDownloadLeftovers, NamesLaidForEveryProcessIdStopNoDownload) {
    std::ifstream last_pid("/proc/sys/kernel/ns_last_pid");
    int last = 0;
    if (!(last_pid >> last)) GTEST_SKIP() << "the last process id given is not to be read here";
    std::vector<std::string> laid{"site.zip"};
    for (int pid = last + 1; pid <= last + 2000; ++pid) {
        for (int serial : {0, 1}) {
            laid.push_back(fmt::format(".site.zip.tmp-{}-{}", pid, serial));
            work.write(laid.back(), "laid");
        }
    }
    download_and_expect(work, laid);
}

// A part carrying the run's own process id was made before the run began:
// an ended run's whose id came round again, which goes, or something the run
// must neither write into nor remove, which stays. The run's own part has a
// name nobody could lay anything at beforehand.
TEST_F(RepoDownloadLeftovers, PartsUnderTheRunsOwnIdAreClearedOrLeftAlone) {
    struct Case {
        std::string what;
        std::string plant;  // shell commands making "$part"
        bool other_user = false;
        bool cleared = false;  // else left as it is
    };
    const std::vector<Case> cases = {
        {"an ended run's part", "printf stale > \"$part\"", false, true},
        {"a link", "ln -s \"$VICTIM\" \"$part\""},
        {"a directory", "mkdir \"$part\""},
        {"another user's file", "printf theirs > \"$part\" && chown \"$OTHER\":\"$OTHER\" \"$part\"", true},
    };
    serve_archive();
    env.set("VICTIM", (outside / "victim").string());
    env.set("OTHER", std::to_string(OTHER_USER));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.other_user && ::geteuid() != 0) continue;
        // exec keeps the process id the part's name is made from.
        std::vector<std::string> line{"-c", "part=\"$TMPDIR/orik-wiki-archive-$$-0123456789abcdef.part\"; " +
                                                c.plant + " || exit 99; exec \"$0\" \"$@\"",
                                      binary_path()};
        line.insert(line.end(), args.begin(), args.end());
        RunResult r = env.run_program("/bin/sh", line);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
        fs::remove(work / "site.zip");
        const std::vector<std::string> left = names_in(tmp.path());
        if (c.cleared) {
            EXPECT_EQ(left, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        if (c.other_user) {
            EXPECT_EQ(read_file(tmp / left[0]), "theirs");
        }
        EXPECT_EQ(read_file(outside / "victim"), "theirs");
        fs::remove_all(tmp / left[0]);
    }
    if (::geteuid() != 0) GTEST_SKIP() << "another user's file was not tried: only root makes one";
}

}  // namespace
}  // namespace orik::test
