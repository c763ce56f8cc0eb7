#include "core/unpacked_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/json.hpp"
#include "util/unique_fd.hpp"

namespace orik::core {
namespace {

constexpr std::size_t kProblemsShown = 5;
// A chain of more links than this is a loop, as the system counts it.
constexpr int kMaxLinkHops = 40;
// Parts walked for one link, and for all links of one tree, before they
// count as leading nowhere good: far beyond any real tree, and a bound on the
// work a hostile archive can cause.
constexpr std::size_t kMaxLinkSteps = 8192;
constexpr std::size_t kMaxTreeSteps = 1000000;

// The parts of a "/"-separated path or target, last first, so that the next
// one is always at the back.
void push_reversed(std::string_view path, std::vector<std::string>& into) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    into.insert(into.end(), std::make_move_iterator(parts.rbegin()), std::make_move_iterator(parts.rend()));
}

std::optional<std::string> read_link(int dir, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// The directory `name` in `dir`, opened only when it is a real one (not a
// link); -1 otherwise.
int open_directory(int dir, const std::string& name) {
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = ENOTDIR;
        return -1;
    }
    return fd;
}

bool is_link(int dir, const std::string& name) {
    struct stat st{};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::string cannot_follow() { return fmt::format("it cannot be followed: {}", os_error(errno)); }

const char* odd_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

std::string json_text(const std::string& text) { return dump_compact(Json(text)); }

}  // namespace

LinkJudge::LinkJudge(int root) : root_(root), steps_left_(kMaxTreeSteps) {}

std::optional<std::string> LinkJudge::leads_out(const std::string& path, const std::string& target) {
    if (target.starts_with('/')) return "its target is absolute";
    // The walk stands in `at`, a real directory `depth` levels below the
    // root, or below it once it went on through a name that is no directory
    // there (`astray`).
    UniqueFd at(::openat(root_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) throw Error(os_error(errno));
    std::size_t depth = 0;
    bool astray = false;
    std::vector<std::string> todo;
    push_reversed(path, todo);
    todo.erase(todo.begin());  // the link's own name: the walk starts in its directory
    for (std::string shown; !todo.empty(); todo.pop_back()) {
        shown += (shown.empty() ? "" : "/") + todo.back();
        int next = open_directory(at.get(), todo.back());
        if (next < 0) return shown + (is_link(at.get(), todo.back()) ? " is a link" : " is not a directory");
        at.reset(next);
        ++depth;
    }
    push_reversed(target, todo);
    int hops = 0;
    for (std::size_t steps = 0; !todo.empty(); ++steps) {
        if (steps > kMaxLinkSteps || steps_left_ == 0) return "its chain of links does not end";
        --steps_left_;
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (astray) return "its target climbs back out of a name that is no directory";
            if (depth == 0) return "its target climbs out";
            int up = ::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return cannot_follow();
            at.reset(up);
            --depth;
            continue;
        }
        if (astray) continue;
        struct stat st{};
        if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return cannot_follow();
            astray = true;
        } else if (S_ISDIR(st.st_mode)) {
            int down = open_directory(at.get(), part);
            if (down < 0) return cannot_follow();
            at.reset(down);
            ++depth;
        } else if (S_ISLNK(st.st_mode)) {
            if (++hops > kMaxLinkHops) return "its chain of links does not end";
            std::optional<std::string> next = read_link(at.get(), part);
            if (!next) return cannot_follow();
            if (next->starts_with('/')) return "a link on its way has an absolute target";
            push_reversed(*next, todo);
        } else {
            astray = true;
        }
    }
    return std::nullopt;
}

std::vector<UnpackedEntry> judge_unpacked(const PrivateDir& dir, const std::string& archive) {
    std::vector<UnpackedEntry> entries;
    std::vector<std::string> links, odd;
    LinkJudge judge(dir.fd());
    for (TreeEntry& e : dir.entries()) {
        UnpackedEntry entry{std::move(e.path), e.kind};
        if (entry.kind == EntryKind::symlink) {
            std::optional<std::string> target = read_link(dir.fd(), entry.path);
            if (!target) throw Error(os_error(errno));
            entry.target = std::move(*target);
            if (std::optional<std::string> why = judge.leads_out(entry.path, entry.target))
                links.push_back(fmt::format("link {} -> {}: {}", json_text(entry.path), json_text(entry.target), *why));
        } else if (entry.kind == EntryKind::other) {
            struct stat st{};
            const char* kind = ::fstatat(dir.fd(), entry.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                   ? odd_kind(st.st_mode)
                                   : "of an unknown kind";
            odd.push_back(fmt::format("{}: {}", json_text(entry.path), kind));
        }
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> parts;
    auto add = [&parts](std::vector<std::string>& problems, const char* what) {
        if (problems.empty()) return;
        if (problems.size() > kProblemsShown) problems.resize(kProblemsShown);
        parts.push_back(fmt::format("it holds {}:\n  {}", what, fmt::join(problems, "\n  ")));
    };
    add(links, "links that lead outside the directory");
    add(odd, "entries that are neither files, directories nor links");
    if (!parts.empty()) bail("refusing to extract {}: {}", archive, fmt::join(parts, "\n"));
    return entries;
}

}  // namespace orik::core
