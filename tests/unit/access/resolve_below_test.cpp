// One resolver below a held directory: every rule for links run over the same
// small tree, once through the kernel's openat2 and once one name at a time
// as on a kernel without it, with the same answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/open_below.hpp"
#include "access/resolve_below.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

// The tree every case runs over: `root` holds a directory, a file, and
// links that stay below it, lead out of it, point at "/" and lead nowhere;
// `outside` lies beside it. Another user's links too, where this process
// can give one away.
struct Tree {
    test::TempDir top;
    fs::path root = top / "root";
    UniqueFd held;
    bool theirs = false;

    Tree() {
        top.write("root/dir/file", "in dir");
        top.write("root/plain", "a file");
        top.write("outside/file", "outside");
        fs::create_directory_symlink("dir", root / "in");
        fs::create_directory_symlink("../dir", root / "dir/back");
        fs::create_directory_symlink("../outside", root / "out");
        fs::create_directory_symlink(top / "outside", root / "abs");
        fs::create_directory_symlink("nowhere", root / "dangling");
        fs::create_directory_symlink("dir", root / "theirs");
        fs::create_symlink("file", root / "dir/their-file");
        theirs = ::lchown((root / "theirs").c_str(), test::OTHER_USER, test::OTHER_USER) == 0 &&
                 ::lchown((root / "dir/their-file").c_str(), test::OTHER_USER, test::OTHER_USER) == 0;
        held.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // What `r` reached, from the top ("root/dir/file", "link root/in" for a
    // link itself), or why it stopped ("ELOOP at in", with "owned by
    // another" for another user's link); and the directories it made.
    std::string told(const Resolved& r) const {
        std::string out;
        if (r) {
            struct stat st{};
            ::fstat(r.fd.get(), &st);
            fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(r.fd.get()));
            out = (S_ISLNK(st.st_mode) ? "link " : "") + at.lexically_relative(top.path()).string();
        } else {
            static const std::map<int, const char*> names = {{ELOOP, "ELOOP"},   {EXDEV, "EXDEV"},
                                                              {EACCES, "EACCES"}, {ENOENT, "ENOENT"},
                                                              {ENOTDIR, "ENOTDIR"}, {EEXIST, "EEXIST"}};
            auto name = names.find(r.error);
            out = fmt::format("{} at {}", name == names.end() ? std::to_string(r.error) : name->second, r.stopped);
            if (r.link_owner) out += r.link_owner == test::OTHER_USER ? " owned by another" : " owned by someone";
        }
        if (!r.made.empty()) out += fmt::format(", made {}", fmt::join(r.made, " "));
        return out;
    }
};

struct Case {
    const char* path;
    bool needs_theirs;
    Make make;
    AtLast last;
    // What each rule gives: none, the user's or root's, beneath.
    std::string none, users_or_roots, beneath;
};

const std::vector<Case> kCases = {
    {"dir/file", false, Make::nothing, AtLast::followed, "root/dir/file", "root/dir/file", "root/dir/file"},
    {"", false, Make::nothing, AtLast::followed, "root", "root", "root"},
    {"dir/../dir/file", false, Make::nothing, AtLast::followed, "root/dir/file", "root/dir/file", "root/dir/file"},
    // A link staying below, at the last name and on the way.
    {"in", false, Make::nothing, AtLast::followed, "ELOOP at in", "root/dir", "root/dir"},
    {"in/file", false, Make::nothing, AtLast::followed, "ELOOP at in", "root/dir/file", "root/dir/file"},
    {"in/", false, Make::nothing, AtLast::kept, "ELOOP at in", "root/dir", "root/dir"},
    {"in", false, Make::nothing, AtLast::kept, "link root/in", "link root/in", "link root/in"},
    {"dir/back/file", false, Make::nothing, AtLast::followed, "ELOOP at dir/back", "root/dir/file", "root/dir/file"},
    // Leading out: by "..", by a link's "..", by an absolute link.
    {"../outside/file", false, Make::nothing, AtLast::followed, "EXDEV at ..", "outside/file", "EXDEV at .."},
    {"dir/../../outside", false, Make::nothing, AtLast::followed, "EXDEV at dir/../..", "outside",
     "EXDEV at dir/../.."},
    {"out/file", false, Make::nothing, AtLast::followed, "ELOOP at out", "outside/file", "EXDEV at out"},
    {"abs/file", false, Make::nothing, AtLast::followed, "ELOOP at abs", "outside/file", "EXDEV at abs"},
    // Another user's link on the way and at the last name.
    {"theirs/file", true, Make::nothing, AtLast::followed, "ELOOP at theirs", "EACCES at theirs owned by another",
     "root/dir/file"},
    {"dir/their-file", true, Make::nothing, AtLast::followed, "ELOOP at dir/their-file",
     "EACCES at dir/their-file owned by another", "root/dir/file"},
    {"dir/their-file", true, Make::nothing, AtLast::kept, "link root/dir/their-file", "link root/dir/their-file",
     "link root/dir/their-file"},
    // A file where a directory is expected; what is missing, made or not.
    {"plain/x", false, Make::nothing, AtLast::followed, "ENOTDIR at plain", "ENOTDIR at plain", "ENOTDIR at plain"},
    {"plain/x", false, Make::all, AtLast::followed, "ENOTDIR at plain", "ENOTDIR at plain", "ENOTDIR at plain"},
    {"dir/new/x", false, Make::nothing, AtLast::followed, "ENOENT at dir/new", "ENOENT at dir/new",
     "ENOENT at dir/new"},
    {"dir/new/x", false, Make::way, AtLast::followed, "ENOENT at dir/new/x, made dir/new",
     "ENOENT at dir/new/x, made dir/new", "ENOENT at dir/new/x, made dir/new"},
    {"dir/new/x", false, Make::all, AtLast::followed, "root/dir/new/x, made dir/new dir/new/x",
     "root/dir/new/x, made dir/new dir/new/x", "root/dir/new/x, made dir/new dir/new/x"},
    // Where a link leads nowhere, nothing is made in its place.
    {"dangling/x", false, Make::all, AtLast::followed, "ELOOP at dangling", "ENOENT at dangling",
     "ENOENT at dangling"},
};

// Every case under every rule on a tree of its own, by the kernel or by the
// walk alone.
void run_every_case(bool walk_alone) {
    resolve_by_walk_alone(walk_alone);
    for (const Case& c : kCases) {
        for (Links links : {Links::none, Links::users_or_roots, Links::beneath}) {
            const std::string& want = links == Links::none             ? c.none
                                      : links == Links::users_or_roots ? c.users_or_roots
                                                                       : c.beneath;
            SCOPED_TRACE(fmt::format("{} by rule {}, {}{}", c.path, static_cast<int>(links),
                                     c.last == AtLast::kept ? "last kept, " : "",
                                     walk_alone ? "by the walk" : "by openat2"));
            Tree tree;
            if (c.needs_theirs && !tree.theirs) continue;
            Resolved r = resolve_below(tree.held.get(), c.path,
                                       {.links = links, .last = c.last, .make = c.make, .flags = O_PATH});
            EXPECT_EQ(tree.told(r), want);
        }
    }
    resolve_by_walk_alone(false);
}

TEST(ResolveBelow, EveryRuleGivesItsAnswerThroughTheKernel) { run_every_case(false); }

TEST(ResolveBelow, EveryRuleGivesTheSameAnswerOneNameAtATime) { run_every_case(true); }

// Whatever the path is opened as and whatever becomes of a link at its last
// name, the kernel and the walk reach the same entry or stop at the same
// name for the same reason.
TEST(ResolveBelow, TheKernelAndTheWalkAgreeWhateverTheFlagsAndTheLastName) {
    const std::vector<std::pair<int, const char*>> opened_as = {
        {O_PATH, "O_PATH"},
        {O_PATH | O_DIRECTORY, "O_PATH | O_DIRECTORY"},
        {O_RDONLY, "O_RDONLY"},
        {O_RDONLY | O_DIRECTORY, "O_RDONLY | O_DIRECTORY"},
        {O_WRONLY, "O_WRONLY"},
    };
    // One tree for all: what a resolution made goes again before the next.
    Tree tree;
    auto answer = [&](const Case& c, const Resolve& how, bool walk_alone) {
        resolve_by_walk_alone(walk_alone);
        Resolved r = resolve_below(tree.held.get(), c.path, how);
        resolve_by_walk_alone(false);
        std::string told = tree.told(r);
        r.fd.reset();
        for (auto made = r.made.rbegin(); made != r.made.rend(); ++made) fs::remove(tree.root / *made);
        return told;
    };
    for (const Case& c : kCases) {
        if (c.needs_theirs && !tree.theirs) continue;
        for (Links links : {Links::none, Links::users_or_roots, Links::beneath})
            for (AtLast last : {AtLast::followed, AtLast::kept})
                for (const auto& [flags, shown] : opened_as) {
                    SCOPED_TRACE(fmt::format("{} by rule {}, last {}, opened {}", c.path, static_cast<int>(links),
                                             last == AtLast::kept ? "kept" : "followed", shown));
                    const Resolve how{.links = links, .last = last, .make = c.make, .flags = flags};
                    EXPECT_EQ(answer(c, how, false), answer(c, how, true));
                }
    }
}

// A link kept at the last name is no directory, whichever answers: asked
// for a directory, the walk refuses it as the kernel does.
TEST(ResolveBelow, ALinkKeptAtTheLastNameIsNoDirectory) {
    for (bool walk_alone : {false, true}) {
        SCOPED_TRACE(walk_alone ? "by the walk" : "by openat2");
        resolve_by_walk_alone(walk_alone);
        Tree tree;
        for (Links links : {Links::none, Links::users_or_roots, Links::beneath}) {
            Resolved r =
                resolve_below(tree.held.get(), "in", {.links = links, .last = AtLast::kept, .flags = O_PATH | O_DIRECTORY});
            EXPECT_EQ(tree.told(r), "ENOTDIR at in");
        }
    }
    resolve_by_walk_alone(false);
}

// A directory made on the way takes the umask's bits, and what is opened at
// the end is opened with the flags asked for.
TEST(ResolveBelow, MakesWithTheUmasksBitsAndOpensAsAsked) {
    Tree tree;
    mode_t old = ::umask(027);
    Resolved r = resolve_below(tree.held.get(), "a/b", {.make = Make::all, .flags = O_RDONLY | O_DIRECTORY});
    ::umask(old);
    ASSERT_TRUE(r);
    EXPECT_EQ(fs::status(tree.root / "a").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(::fcntl(r.fd.get(), F_GETFL) & O_PATH, 0) << "opened for reading, not only looked at";
    EXPECT_EQ(::fcntl(r.fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    UniqueFd file = resolve_fd(tree.held.get(), "in/file", {.links = Links::beneath, .flags = O_RDONLY});
    char byte = 0;
    ASSERT_TRUE(file);
    EXPECT_EQ(::read(file.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'i');
}

// The directories the path's own names stand for are gone into, found or
// made below, only where they are the user's, root's or the root's own
// owner's: another user's refuses the way, naming them; one that a link of
// the user's leads to is where they chose.
TEST(ResolveBelow, AnotherUsersDirectoryIsGoneIntoOnlyWhereALinkOfTheUsersLeads) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    constexpr unsigned kUser = 2000, kHolder = 3000;
    test::TempDir top;
    const fs::path root = top / "root";
    for (const char* dir : {"own", "roots", "holders", "theirs/x"}) fs::create_directories(root / dir);
    fs::create_directory_symlink("theirs", root / "link");
    const std::vector<std::pair<fs::path, unsigned>> owners = {
        {root, kHolder}, {root / "own", kUser}, {root / "link", kUser}, {root / "holders", kHolder},
        {root / "theirs", test::OTHER_USER}, {root / "theirs/x", test::OTHER_USER}};
    for (const auto& [path, uid] : owners) ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    fs::permissions(top.path(), fs::perms(0755));
    for (const fs::path& open : {root, root / "theirs"}) fs::permissions(open, fs::perms::all);
    struct Case {
        const char* path;
        Make make;
        std::string reached;  // "" when it stopped
        const char* stopped = "";
    };
    const std::vector<Case> cases = {
        {"own", Make::nothing, "root/own"},
        {"roots", Make::nothing, "root/roots"},
        {"holders", Make::nothing, "root/holders"},
        {"own/new", Make::all, "root/own/new"},
        {"theirs", Make::nothing, "", "theirs"},
        {"theirs/x", Make::nothing, "", "theirs"},
        {"theirs/new", Make::all, "", "theirs"},
        {"link", Make::nothing, "root/theirs"},
        {"link/x", Make::nothing, "", "link/x"},
    };
    const test::ChildOutcome child = test::run_in_child([&] {
        if (!test::become_user(kUser, kUser)) return 2;
        UniqueFd held(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string wrong;
        for (const Case& c : cases) {
            Resolved r = resolve_below(held.get(), c.path,
                                       {.links = Links::users_or_roots, .make = c.make, .dirs = Dirs::held_owners,
                                        .flags = O_PATH | O_DIRECTORY});
            std::string got =
                r ? fs::read_symlink("/proc/self/fd/" + std::to_string(r.fd.get())).lexically_relative(top.path())
                        .string()
                  : fmt::format("error {} at {} owned by {}", r.error, r.stopped,
                                r.dir_owner ? std::to_string(*r.dir_owner) : "nobody");
            std::string want = !c.reached.empty()
                                   ? c.reached
                                   : fmt::format("error {} at {} owned by {}", EACCES, c.stopped, test::OTHER_USER);
            if (got != want) wrong += fmt::format("{}: {} (not {})\n", c.path, got, want);
        }
        if (fs::exists(root / "theirs/new")) wrong += "made theirs/new\n";
        ::write(2, wrong.data(), wrong.size());
        return wrong.empty() ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
}

// In a child whose kernel refuses openat2 (as a container's sandbox may),
// what is reached below a root is what it is where the kernel has it: a
// link that stays below is gone through, one leading out refused.
TEST(ResolveBelow, AKernelThatRefusesOpenat2GivesTheSameAnswers) {
    Tree tree;
    auto reached = [&] {
        std::string out;
        for (const char* path : {"in/file", "out/file", "dir/back/file"}) {
            UniqueFd fd = open_beneath(tree.held.get(), path, O_RDONLY);
            out += fmt::format("{}: {}; ", path, fd ? "reached" : std::to_string(errno));
        }
        return out;
    };
    const std::string here = reached();
    EXPECT_EQ(here, fmt::format("in/file: reached; out/file: {}; dir/back/file: reached; ", EXDEV));
    test::ChildOutcome child = test::run_in_child([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            return 2;
        std::string there = reached();
        if (there == here) return 0;
        ::write(2, there.data(), there.size());
        return 1;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
}

}  // namespace
}  // namespace orik
