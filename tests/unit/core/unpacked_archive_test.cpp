// The judgement of what an archive program wrote into a private directory:
// where its links lead when followed as the system would, and what else may
// not be there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "access/private_dir.hpp"
#include "core/unpacked_archive.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

namespace orik::core {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

const std::string kLinks = "refusing to extract a.zip: it holds links that lead outside the directory:";

// Files and directories as paths (a trailing "/" makes a directory), links
// as path and target.
struct Tree {
    std::vector<std::string> plain;
    std::vector<std::pair<std::string, std::string>> links;
};

void build(const fs::path& root, const Tree& tree) {
    for (const std::string& p : tree.plain) {
        if (p.ends_with('/')) {
            fs::create_directories(root / p);
        } else {
            fs::create_directories((root / p).parent_path());
            std::ofstream(root / p) << "x";
        }
    }
    for (const auto& [path, target] : tree.links) {
        fs::create_directories((root / path).parent_path());
        fs::create_symlink(target, root / path);
    }
}

// Every path of `tree`, its directories' too.
std::set<std::string> paths_of(const Tree& tree) {
    std::set<std::string> paths;
    auto add = [&paths](std::string path) {
        if (path.ends_with('/')) path.pop_back();
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            paths.insert(path.substr(0, slash));
        paths.insert(path);
    };
    for (const std::string& p : tree.plain) add(p);
    for (const auto& link : tree.links) add(link.first);
    return paths;
}

std::string refusal(const std::string& heading, const std::vector<std::string>& problems) {
    std::string text = heading;
    for (const std::string& p : problems) text += "\n  " + p;
    return text;
}

TEST(UnpackedArchive, OnlyLinksThatLeadOutAreRefused) {
    struct Case {
        const char* what;
        Tree tree;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"inside",
         {{"README.md", "d/e/"},
          {{"a", "README.md"}, {"d/r", "../README.md"}, {"d/e/f", "../../x/./y"}, {"home", "~/x"},
           {"back", "..\\.."}, {"d/self", "."}}},
         {}},
        {"absolute", {{}, {{"abs", "/etc/passwd"}}}, {R"(link "abs" -> "/etc/passwd": its target is absolute)"}},
        {"up", {{}, {{"up", ".."}}}, {R"(link "up" -> "..": its target climbs out)"}},
        {"deep up", {{"d/x/"}, {{"d/up", "x/../../.."}}}, {R"(link "d/up" -> "x/../../..": its target climbs out)"}},
        // A link on the way counts where it leads, not where it stands.
        {"through a link", {{"p/"}, {{"p/q", ".."}, {"r", "p/q/../x"}}},
         {R"(link "r" -> "p/q/../x": its target climbs out)"}},
        // Past a name the archive lacks, or back out of its file, the
        // directory it goes to decides: the user's "u" may be a link to a
        // directory two below, and "f" a directory of the user's.
        {"past a name the archive lacks",
         {{"f.txt"},
          {{"deep", "a/b/c"}, {"x", "deep/.."}, {"a", "u/../../f.txt"}, {"l", "big/e1/../../big"},
           {"m", "u/../../../../.."}}},
         {}},
        {"back out of a file", {{"f"}, {{"x", "f/../f"}}}, {}},
        {"up before a name the archive lacks", {{}, {{"x", "../u/.."}}},
         {R"(link "x" -> "../u/..": its target climbs out)"}},
        {"absolute on the way", {{}, {{"root", "/"}, {"x", "root/etc"}}},
         {R"(link "root" -> "/": its target is absolute)",
          R"(link "x" -> "root/etc": a link on its way has an absolute target)"}},
        {"loop", {{}, {{"a", "b"}, {"b", "a/x"}}},
         {R"(link "a" -> "b": its chain of links does not end)", R"(link "b" -> "a/x": its chain of links does not end)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        PrivateDir dir(base.path(), "test");
        build(dir.path(), c.tree);
        if (c.problems.empty()) {
            std::set<std::string> paths;
            for (const UnpackedEntry& e : judge_unpacked(dir, "a.zip")) paths.insert(e.path);
            EXPECT_EQ(paths, paths_of(c.tree));
        } else {
            expect_error([&] { judge_unpacked(dir, "a.zip"); }, refusal(kLinks, c.problems));
        }
    }
}

// A chain of 40 links still ends, as it does for the system; more do not.
TEST(UnpackedArchive, LongChainsEndWhereTheSystemGivesUp) {
    TempDir base;
    PrivateDir dir(base.path(), "test");
    for (int i = 0; i < 40; ++i) fs::create_symlink("l" + std::to_string(i + 1), dir.path() / ("l" + std::to_string(i)));
    fs::create_directories(dir.path() / "l40");
    fs::create_symlink("l0/y", dir.path() / "x");
    EXPECT_EQ(judge_unpacked(dir, "a.zip").size(), 42u);
    fs::create_symlink("l0/../l0/y", dir.path() / "z");
    expect_error([&] { judge_unpacked(dir, "a.zip"); },
                 refusal(kLinks, {R"(link "z" -> "l0/../l0/y": its chain of links does not end)"}));
}

TEST(UnpackedArchive, PipesSocketsAndDevicesAreRefused) {
    TempDir base;
    PrivateDir dir(base.path(), "test");
    build(dir.path(), {{"ok.md", "sub/"}, {{"up", "../.."}}});
    ASSERT_EQ(::mkfifo((dir.path() / "sub/pipe").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = (dir.path() / "sock").string();
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    bool device = ::mknod((dir.path() / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    std::vector<std::string> odd;
    if (device) odd.push_back(R"("null": a character device)");
    odd.push_back(R"("sock": a socket)");
    odd.push_back(R"("sub/pipe": a named pipe)");
    expect_error([&] { judge_unpacked(dir, "a.zip"); },
                 refusal(kLinks, {R"(link "up" -> "../..": its target climbs out)"}) + "\n" +
                     refusal("it holds entries that are neither files, directories nor links:", odd));
}

}  // namespace
}  // namespace orik::core
