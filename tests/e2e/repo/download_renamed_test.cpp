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

#include "e2e/repo/download_fixture.hpp"
#include "support/child_process.hpp"
#include "support/held_unzip.hpp"
#include "support/zip_fixture.hpp"
#include "util/fs.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RepoDownloadRenamed : public RepoDownloadOtherUserTest {
protected:
    const fs::path shared = work / "shared";
    const std::string route = "/api/pages/team/site/archive";

    // `shared`, made afresh, owned by `owner` with the permission bits `mode`.
    void make_shared(unsigned owner, fs::perms mode) const {
        fs::remove_all(shared);
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), owner, owner), 0);
        fs::permissions(shared, mode);
    }

    // Renames `dir` aside, as the other user, and lays a link to `to` at its
    // name.
    static void swap_for_link(const fs::path& dir, const fs::path& to) {
        as_other_user([&] {
            fs::rename(dir, fs::path(dir) += ".moved");
            fs::create_directory_symlink(to, dir);
            return true;
        });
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
        bool theirs;  // the other user made the target before the run
    };
    const fs::perms open_to_all = fs::perms::all;
    const fs::perms read_for_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
    const std::vector<Case> cases = {
        {"a target the other user made in a directory of theirs", OTHER_USER, read_for_all, true},
        {"the run's own target in a directory without the sticky bit", 0, open_to_all, false},
    };
    registry.on("GET", route, Reply::text(200, archive, "application/zip"));
    HeldUnzip unzip(env);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_shared(c.parent_owner, c.parent_mode);
        if (c.theirs) {
            ChildOutcome made = run_as_other_user([&] {
                fs::create_directory(shared / "x");
                fs::permissions(shared / "x", fs::perms::all);
                return true;
            });
            ASSERT_EQ(made.exit_code, 0) << made.err;
        }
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

// In a temporary directory without the sticky bit, the other user renames a
// link to a file of the victim's over the part while it streams: the file
// put at the output's name, whole or kept as truncated, is the one streamed,
// and the victim's file keeps its bits and its bytes.
TEST_F(RepoDownloadRenamed, TheFilePutInPlaceIsTheFileStreamed) {
    const fs::path tmp = work / "tmp";
    fs::create_directory(tmp);
    fs::permissions(tmp, fs::perms::all);
    env.set("TMPDIR", tmp.string());
    const std::string theirs = zip_archive({{"secret.txt", "mine"}});
    const fs::path victims_zip = work.write("victim/victim.zip", theirs);
    fs::permissions(victims_zip, fs::perms::owner_read | fs::perms::owner_write);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<void> go;
        const std::string first = c.body.substr(0, 10);
        registry.on("GET", route, Reply::held({first, c.body.substr(10)}, go.get_future().share()));
        RunningCli run = env.start({"repo", "download", "team/site", "--json"});
        std::vector<std::string> parts;
        for (auto until = std::chrono::steady_clock::now() + 60s; parts.empty();) {
            std::error_code ec;
            for (const std::string& name : names_in(tmp))
                if (fs::file_size(tmp / name, ec) == first.size() && !ec) parts.push_back(name);
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the first bytes never reached a part";
            std::this_thread::sleep_for(10ms);
        }
        ChildOutcome laid = run_as_other_user([&] {
            fs::create_symlink(victims_zip, tmp / "laid");
            fs::rename(tmp / "laid", tmp / parts[0]);
            return true;
        });
        ASSERT_EQ(laid.exit_code, 0) << laid.err;
        go.set_value();
        std::optional<RunResult> r = run.wait_within(60s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->err;
        const fs::path output = work / c.output;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output)));
        EXPECT_EQ(read_file(output), c.body);
        EXPECT_EQ(fs::status(victims_zip).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read_file(victims_zip), theirs);
        EXPECT_EQ(names_in(tmp), parts) << "the link laid is the other user's to remove";
        EXPECT_TRUE(fs::is_symlink(tmp / parts[0]));
        fs::remove(output);
        fs::remove(tmp / parts[0]);
    }
}

// The other user renames the output's directory and lays a link at its name:
// as the archive lands there (to a directory holding their own site.zip), or
// while unzip runs (to a directory of the victim's holding one of the
// victim's). unzip still unpacks the archive saved, and the run then removes
// that archive alone.
TEST_F(RepoDownloadRenamed, TheArchiveUnpackedAndRemovedIsTheOneSaved) {
    make_shared(0, fs::perms::all);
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
