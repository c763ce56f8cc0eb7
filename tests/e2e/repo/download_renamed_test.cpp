// repo download where another user can rename entries on the ways it
// reaches: the temporary directory, the output's directory, the extraction
// directory's parent. What the run streamed is the file it puts in place,
// unpacks and removes, and it unpacks into the directory it first opened,
// whatever is renamed or laid on those ways meanwhile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "access/unique_fd.hpp"
#include "e2e/repo/download_fixture.hpp"
#include "support/child_process.hpp"
#include "support/held_unzip.hpp"
#include "support/read_file.hpp"
#include "support/streamed_file.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RepoDownloadRenamed : public RepoDownloadOtherUserTest {
protected:
    const std::string route = "/api/pages/team/site/archive";

    // Renames `dir` aside, as the other user, and lays a link to `to` at its
    // name.
    static void swap_for_link(const fs::path& dir, const fs::path& to) {
        ChildOutcome swapped = swap_for_link_as_other_user(dir, to);
        ASSERT_EQ(swapped.exit_code, 0) << swapped.err;
    }
};

// The other user renames the extraction directory while unzip works and lays
// a link to a directory of the victim's at its name: the files still reach the
// directory the run opened, now under the name the other user gave it.
TEST_F(RepoDownloadRenamed, TheTargetIsTheDirectoryFirstOpened) {
    struct Case {
        const char* what;
        unsigned parent_owner;
        fs::perms parent_mode;
        bool there_before;  // the user made the target before the run
    };
    const fs::perms open_to_all = fs::perms::all;
    const fs::perms read_for_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
    const std::vector<Case> cases = {
        {"the user's target in a directory of the other user's", OTHER_USER, read_for_all, true},
        {"the run's own target in a directory without the sticky bit", 0, open_to_all, false},
    };
    registry.on("GET", route, Reply::text(200, archive, "application/zip"));
    HeldUnzip unzip(env);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_shared(c.parent_mode, c.parent_owner);
        if (c.there_before) fs::create_directory(shared / "x");
        std::optional<RunResult> r = unzip.run({"repo", "download", "team/site", "--extract", "shared/x", "--json"},
                                               [&] { swap_for_link(shared / "x", victim); });
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out_json()["data"]["extracted_to"], "shared/x") << r->out;
        EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
        EXPECT_EQ(read_file(shared / "x.moved/README.md"), "# site\n");
        EXPECT_EQ(read_file(shared / "x.moved/docs/a.md"), "a");
    }
}

// The extraction directory, or where it is to be made, is held from before
// the request: while the archive streams, the other user lays a link to a
// directory of the victim's where the target is to be made, or renames the
// target or the directory it is to be made in aside and lays such a link at
// its name. The files land in what was held, or, where a link stands at the
// very name the run makes, nowhere: the archive stays saved.
TEST_F(RepoDownloadRenamed, TheTargetIsHeldFromBeforeTheRequest) {
    struct Case {
        const char* what;
        std::string target;       // below `shared`, as given to --extract
        std::string swapped;      // below `shared`: renamed aside, a link laid at its name
        std::string made_before;  // below `shared`, made by the run's user before the run
        std::string extracted;    // below `shared`, where the files land; empty: nowhere
    };
    const std::vector<Case> cases = {
        {"the target renamed", "x", "x", "x", "x.moved"},
        {"the directory it is made in renamed", "sub/x", "sub", "sub", "sub.moved/x"},
        {"a link where it is made", "x", "x", "", ""},
    };
    TempDir tmp;
    env.set("TMPDIR", tmp.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_shared();
        if (!c.made_before.empty()) fs::create_directories(shared / c.made_before);
        std::promise<void> go;
        registry.on("GET", route, Reply::held({archive.substr(0, 10), archive.substr(10)}, go.get_future().share()));
        RunningCli run = env.start(
            {"repo", "download", "team/site", "--extract", (fs::path("shared") / c.target).string(), "--json"});
        ASSERT_TRUE(wait_for_streamed(run.pid(), tmp.path(), 10)) << "the first bytes never reached the part";
        if (c.made_before.empty()) {
            ChildOutcome laid = link_as_other_user(victim, shared / c.swapped);
            ASSERT_EQ(laid.exit_code, 0) << laid.err;
        } else {
            swap_for_link(shared / c.swapped, victim);
        }
        go.set_value();
        std::optional<RunResult> r = run.wait_within(60s);
        ASSERT_TRUE(r);
        EXPECT_EQ(names_in(victim), std::vector<std::string>{"mine.txt"});
        if (c.extracted.empty()) {
            EXPECT_EQ(r->status, 1);
            EXPECT_EQ(r->err_json()["data"]["error"].get<std::string>().rfind("creating shared/" + c.target + ": ", 0),
                      0u)
                << r->err;
            EXPECT_EQ(read_file(work / "site.zip"), archive) << "the archive stays saved";
            fs::remove(work / "site.zip");
            continue;
        }
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(read_file(shared / c.extracted / "README.md"), "# site\n");
        EXPECT_EQ(read_file(shared / c.extracted / "docs/a.md"), "a");
    }
}

// In a temporary directory without the sticky bit, the other user renames
// whatever they find there while the archive streams, to names of their own:
// none of them is a name for what the run streamed, whole or kept as
// truncated, linked into place or copied from another file system, and none
// is anything they can read.
TEST_F(RepoDownloadRenamed, NoOtherUserHoldsANameForTheFileStreamed) {
    std::vector<fs::path> tmps{work / "tmp"};
    if (std::optional<fs::path> other = other_file_system(work.path())) tmps.push_back(*other);
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"whole", archive, 0, "site.zip"},
        {"cut short", "PK" + std::string(100, 'x'), 1, "site.zip.truncated"},
    };
    for (const fs::path& tmp : tmps) {
        for (const Case& c : cases) {
            SCOPED_TRACE(tmp.string() + ", " + c.what);
            fs::create_directory(tmp);
            fs::permissions(tmp, fs::perms::all);
            env.set("TMPDIR", tmp.string());
            std::promise<void> go;
            const std::string first = c.body.substr(0, 10);
            registry.on("GET", route, Reply::held({first, c.body.substr(10)}, go.get_future().share()));
            RunningCli run = env.start({"repo", "download", "team/site", "--json"});
            ASSERT_TRUE(wait_for_streamed(run.pid(), tmp, first.size())) << "the first bytes never reached the part";
            as_other_user([&] {
                int n = 0;
                for (const std::string& name : names_in(tmp)) fs::rename(tmp / name, tmp / ("theirs-" + std::to_string(n++)));
                return true;
            });
            go.set_value();
            std::optional<RunResult> r = run.wait_within(60s);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, c.status) << r->err;
            const fs::path output = work / c.output;
            struct stat st{};
            ASSERT_EQ(::lstat(output.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_nlink, 1u) << "the file at the output has a second name";
            EXPECT_EQ(read_file(output), c.body);
            as_other_user([&] {
                for (const std::string& name : names_in(tmp))
                    if (UniqueFd(::open((tmp / name).c_str(), O_RDONLY | O_CLOEXEC))) return false;
                return true;
            });
            fs::remove(output);
            fs::remove_all(tmp);
        }
    }
}

// The other user renames the output's directory and lays a link at its name:
// as the archive lands there (to a directory holding their own site.zip), or
// while unzip runs (to a directory of the victim's holding one of the
// victim's). unzip still unpacks the archive saved, and the run then removes
// that archive alone.
TEST_F(RepoDownloadRenamed, TheArchiveUnpackedAndRemovedIsTheOneSaved) {
    make_shared();
    registry.on("GET", route, Reply::text(200, archive, "application/zip"));
    const std::vector<std::string> args{"repo", "download", "team/site", "-o", "shared/d/site.zip",
                                        "--extract", "x", "--json"};
    const fs::path d = shared / "d";

    {
        SCOPED_TRACE("as the archive lands");
        fs::create_directory(d);
        const fs::path theirs = work / "theirs";
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), OTHER_USER, OTHER_USER), 0);
        const std::string their_zip = zip_archive({{"pwned.txt", "theirs"}});
        work.write("theirs/site.zip", their_zip);
        // Set up before the fork: the child makes system calls only.
        const std::string watched = d.string(), aside = d.string() + ".moved", link_to = theirs.string();
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ChildRun watcher([&] {
            if (!become_other_user()) return 1;
            ::alarm(60);
            int events = ::inotify_init1(IN_CLOEXEC);
            if (events < 0 || ::inotify_add_watch(events, watched.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return 2;
            if (::write(ready[1], "r", 1) != 1) return 3;
            alignas(inotify_event) char buffer[4096];
            for (;;) {
                ssize_t n = ::read(events, buffer, sizeof buffer);
                if (n <= 0) return 4;
                for (char* at = buffer; at < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    if (event->len > 0 && std::strcmp(event->name, "site.zip") == 0)
                        return ::rename(watched.c_str(), aside.c_str()) == 0 &&
                                       ::symlink(link_to.c_str(), watched.c_str()) == 0
                                   ? 0
                                   : 5;
                    at += sizeof(inotify_event) + event->len;
                }
            }
        });
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the watcher did not start";
        ::close(ready[0]);
        RunResult r = env.run(args);
        ChildOutcome swapped = watcher.wait();
        ASSERT_EQ(swapped.exit_code, 0) << swapped.err;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"]["extracted_to"], "x") << r.out;
        EXPECT_EQ(names_in(work / "x"), (std::vector<std::string>{"README.md", "docs"}));
        EXPECT_EQ(read_file(theirs / "site.zip"), their_zip);
        EXPECT_EQ(names_in(shared / "d.moved"), std::vector<std::string>{});
        fs::remove_all(work / "x");
        fs::remove(d);
        fs::remove_all(shared / "d.moved");
    }
    {
        SCOPED_TRACE("while unzip runs");
        fs::create_directory(d);
        work.write("victim/site.zip", "the victim's own");
        std::optional<RunResult> r = HeldUnzip(env).run(args, [&] { swap_for_link(d, victim); });
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->out_json()["data"]["extracted_to"], "x") << r->out;
        EXPECT_EQ(read_file(victim / "site.zip"), "the victim's own");
        EXPECT_EQ(names_in(shared / "d.moved"), std::vector<std::string>{});
        EXPECT_EQ(read_file(work / "x/README.md"), "# site\n");
    }
}

}  // namespace
}  // namespace orik::test
