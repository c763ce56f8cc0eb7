// repo download: where the archive may be put, and what stands in its way
// there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "e2e/repo/download_fixture.hpp"
#include "support/read_file.hpp"
#include "util/error.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

using RepoDownloadOutput = RepoDownloadTest;

// The served body is text that starts like a zip but is not one, and --out points into a directory
// that does not exist. The download therefore has a partial file and nowhere to move it. It must
// stay in TMPDIR, with its path given both in data.kept and in the first hint's action.
TEST_F(RepoDownloadOutput, APartialFileThatCannotBeMovedIsNamedWhereItIs) {
    serve(Reply::text(200, "PK and nothing else"));
    RunResult r = env.run({"repo", "download", "team/site", "--out", "missing/x.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    std::string kept = r.err_json()["data"]["kept"].get<std::string>();
    EXPECT_EQ(fs::path(kept).parent_path(), tmp.path());
    EXPECT_EQ(read_file(kept), "PK and nothing else");
    EXPECT_NE(r.err_json()["hints"][0]["action"].get<std::string>().find(kept), std::string::npos);
}

// Three obstacles in turn: a directory at the output name, a regular file used as the output's
// parent, and the same file used as the parent of the extraction directory.
TEST_F(RepoDownloadOutput, PlacesThatCannotTakeTheArchiveFailClearly) {
    fs::create_directories(work.path() / "taken.zip");
    work.write("file", "x");
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "--out", "taken.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    // rfind(prefix, 0) can only match at position 0, so this is a starts-with check. The reason
    // after the colon is left open.
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("moving archive into taken.zip: ", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "an archive nobody can find is not kept";

    r = env.run({"repo", "download", "team/site", "--out", "file/inside.zip", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("moving archive into file/inside.zip: ", 0), 0u);

    r = env.run({"repo", "download", "team/site", "--extract", "file/sub", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("creating file/sub: ", 0), 0u) << r.err;
    // Here the archive had already reached its default place, site.zip in the working directory,
    // when creating the extraction directory failed. It stays there whole, and the last hint says
    // so.
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
    EXPECT_EQ(r.err_json()["hints"].back().value("message", ""), "the archive is kept at site.zip") << r.err;
}

// Whatever stands at the name given with --out and is neither a file nor a
// link (a device a regular file replaced would break everything else that
// uses it) is refused before anything is asked of the registry, and stays as
// it is; a link there is replaced, not written through.
TEST_F(RepoDownloadOutput, OnlyAFileOrALinkAtTheOutputIsReplaced) {
    const fs::path outside = work.write("outside/file", "theirs");
    fs::create_directories(work.path() / "dir.zip");
    ASSERT_EQ(::mkfifo((work.path() / "pipe.zip").c_str(), 0600), 0);
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (work.path() / "socket.zip").string();
    // The strict comparison leaves room for the terminating zero, which address already holds from
    // its zero initialisation, as copy adds none.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding alone creates the socket's entry in the file system; no listen is needed, and
    // closing the descriptor later does not remove it.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Making a device node usually needs root, so that case joins the list only when mknod
    // succeeds.
    const bool device = ::mknod((work.path() / "null.zip").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    struct Case {
        const char* name;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"dir.zip", os_error(EISDIR)},
        {"pipe.zip", "a named pipe stands there, and only a file or a link is ever replaced"},
        {"socket.zip", "a socket stands there, and only a file or a link is ever replaced"},
    };
    if (device) cases.push_back({"null.zip", "a character device stands there, and only a file or a link is ever replaced"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status looks at the entry itself and does not open it, so a pipe without a
        // writer cannot block the test.
        const fs::file_type before = fs::symlink_status(work.path() / c.name).type();
        // Cleared for each case, so the empty list below speaks for this run alone. --extract is
        // passed too, to show after the loop that x was never created.
        registry.clear_requests();
        RunResult r = env.run({"repo", "download", "team/site", "-o", c.name, "--extract", "x", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], fmt::format("moving archive into {}: {}", c.name, c.reason)) << r.err;
        EXPECT_TRUE(registry.requests().empty());
        EXPECT_EQ(fs::symlink_status(work.path() / c.name).type(), before);
    }
    ::close(listening);
    EXPECT_FALSE(fs::exists(work.path() / "x"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    fs::create_symlink(outside, work.path() / "link.zip");
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "-o", "link.zip", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(work.path() / "link.zip"));
    EXPECT_EQ(read_file(work.path() / "link.zip"), archive);
    EXPECT_EQ(read_file(outside), "theirs");
}

TEST_F(RepoDownloadOutput, AnArchiveCrossesFileSystemsByCopy) {
    struct stat shm{}, here{};
    // A rename cannot cross file systems, so differing device numbers are what force the copy.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system for the temporary directory";
    // Lends only its unique name to the directory made by hand under /dev/shm, which no destructor
    // removes. The checks below are EXPECTs, so a failed one still reaches remove_all.
    TempDir unused;
    fs::path other = fs::path("/dev/shm") / ("orik-repo-test-" + unused.path().filename().string());
    fs::create_directories(other);
    env.set("TMPDIR", other.string());
    serve(archive_reply());
    RunResult r = env.run({"repo", "download", "team/site", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work.path() / "site.zip"), archive);
    EXPECT_TRUE(fs::is_empty(other));
    fs::remove_all(other);
}
}  // namespace
}  // namespace orik::test
