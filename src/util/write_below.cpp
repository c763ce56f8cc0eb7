#include "util/write_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/fs.hpp"

namespace orik {
namespace fs = std::filesystem;
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, for the callers that must see the error of the close.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

[[noreturn]] void throw_errno(int err) { throw Error(os_error(err)); }

// The parts of a path below the root; nothing when it could name a place
// outside it or names no file.
std::optional<std::vector<std::string>> parts_below(const fs::path& relative) {
    if (relative.is_absolute()) return std::nullopt;
    std::vector<std::string> parts;
    for (const fs::path& piece : relative) {
        std::string part = piece.string();
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Directories opened from the root down, each by a name looked up in the one
// before it without following a link, and the ones this walk created, which
// go again when no file ends up in them.
class Walk {
public:
    explicit Walk(const fs::path& root) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) throw_errno(ec.value());
        // The root is the user's choice and may itself be a link.
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) throw_errno(errno);
        dirs_.emplace_back(fd);
    }
    ~Walk() {
        for (std::size_t i = created_.size(); i-- > 0;)
            ::unlinkat(dirs_[created_[i] - 1].get(), names_[created_[i] - 1].c_str(), AT_REMOVEDIR);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    int current() const { return dirs_.back().get(); }
    // Keeps the directories created on the way: a file is in place now.
    void keep() { created_.clear(); }

    // Opens or creates the next directory; false when `name` is a link.
    bool descend(const std::string& name) {
        int dir = current();
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(dir, name.c_str(), 0777) == 0) made = true;
            else if (errno != EEXIST) throw_errno(errno);
            fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            int err = errno;
            struct stat st{};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return false;
            throw_errno(err);
        }
        dirs_.emplace_back(fd);
        names_.push_back(name);
        if (made) created_.push_back(dirs_.size() - 1);
        return true;
    }

private:
    std::vector<Fd> dirs_;
    std::vector<std::string> names_;     // names_[i] leads from dirs_[i] to dirs_[i + 1]
    std::vector<std::size_t> created_;  // indexes into dirs_
};

std::string temp_name(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    // Only the start of a long name, so the temporary still fits the file system.
    return fmt::format(".{:.128}.tmp-{}-{}", name, ::getpid(), counter++);
}

// Fills a fresh temporary file in `dir` and renames it over `name`; false
// when `fill` declined.
bool replace_in(int dir, const std::string& name, const FillFile& fill, const BelowOptions& options) {
    std::optional<unsigned> mode = options.mode;
    struct stat st{};
    if (!mode && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    std::string tmp = temp_name(name);
    Fd file(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666)));
    if (file.get() < 0) throw_errno(errno);
    try {
        if (mode && ::fchmod(file.get(), *mode) != 0) throw_errno(errno);
        if (!fill(file.get())) {
            ::unlinkat(dir, tmp.c_str(), 0);
            return false;
        }
        if (options.sync && ::fsync(file.get()) != 0) throw_errno(errno);
        if (file.close() != 0) throw_errno(errno);
        if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) throw_errno(errno);
    } catch (...) {
        ::unlinkat(dir, tmp.c_str(), 0);
        throw;
    }
    return true;
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

BelowResult write_below(const fs::path& root, const fs::path& relative, const FillFile& fill,
                        const BelowOptions& options) {
    std::optional<std::vector<std::string>> parts = parts_below(relative);
    if (!parts) return {.refused = fmt::format("{} does not stay below {}", relative.string(), root.string())};
    fs::path start = root;
    if (options.links == LinksBelow::kept_inside) {
        // The directory links are resolved first; what is left to walk then
        // holds none, so one that appears meanwhile is refused like any other.
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) throw_errno(ec.value());
        start = fs::canonical(root, ec);
        if (ec) throw_errno(ec.value());
        fs::path below;
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) below /= (*parts)[i];
        fs::path real = fs::weakly_canonical(start / below, ec);
        if (ec) throw_errno(ec.value());
        if (real != start && !strictly_below(start, real))
            return {.refused = fmt::format("{} leads outside {}", below.string(), root.string())};
        std::string name = std::move(parts->back());
        parts = parts_below(real.lexically_relative(start) / name);
        if (!parts) return {.refused = fmt::format("{} leads outside {}", below.string(), root.string())};
    }

    Walk walk(start);
    std::string shown;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string& name = (*parts)[i];
        shown += (shown.empty() ? "" : "/") + name;
        if (!walk.descend(name)) return {.refused = fmt::format("{} is a link", shown)};
    }
    if (!replace_in(walk.current(), parts->back(), fill, options)) return {};
    walk.keep();
    return {.written = true};
}

BelowResult write_below(const fs::path& root, const fs::path& relative, std::string_view bytes,
                        const BelowOptions& options) {
    return write_below(
        root, relative,
        [bytes](int fd) {
            write_all(fd, bytes);
            return true;
        },
        options);
}

}  // namespace orik
