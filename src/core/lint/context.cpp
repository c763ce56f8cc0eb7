#include "core/lint/context.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/tarball.hpp"

namespace orik::core::lint {
namespace fs = std::filesystem;
namespace {

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

}  // namespace

Context::Context(fs::path dir, const manifest::Manifest& manifest) : dir_(std::move(dir)), manifest_(manifest) {
    const Json& json = manifest_.json;
    if (json.is_object()) {
        auto it = json.find("type");
        if (it != json.end() && it->is_string()) type_ = it->get<std::string>();
    }
}

const std::vector<std::string>& Context::publish_tree() const {
    if (!publish_tree_) {
        try {
            publish_tree_ = tarball::collect_files(dir_, manifest_);
        } catch (...) {
            publish_tree_.emplace();
        }
    }
    return *publish_tree_;
}

fs::path Context::path_of(std::string_view rel) const {
    if (rel.empty()) return dir_;
    std::string joined = dir_.string();
    if (!joined.empty() && joined.back() != '/' && rel.front() != '/') joined += '/';
    joined.append(rel);
    return fs::path(std::move(joined));
}

std::optional<std::string> Context::read_text(std::string_view rel, std::uint64_t cap) const {
    try {
        return read_regular_file(path_of(rel), cap);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> Context::read_head(std::string_view rel, std::uint64_t n) const {
    try {
        return read_regular_head(path_of(rel), n);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FileStat> Context::stat(std::string_view rel) const {
    try {
        fs::path path = path_of(rel);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        FileStat out;
        out.kind = kind_of(st.st_mode);
        out.size = static_cast<std::uint64_t>(st.st_size);
        out.mode = static_cast<unsigned>(st.st_mode & 07777);
        out.device = static_cast<std::uint64_t>(st.st_dev);
        out.inode = static_cast<std::uint64_t>(st.st_ino);
        struct stat lst;
        out.symlink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<DirEntry> Context::list_dir(std::string_view rel) const {
    std::vector<DirEntry> entries;
    try {
        // O_NONBLOCK with O_DIRECTORY: a FIFO in the directory's place is refused, never waited on.
        int fd = ::open(path_of(rel).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return entries;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return entries;
        }
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            EntryKind kind = EntryKind::other;
            switch (e->d_type) {
                case DT_REG: kind = EntryKind::file; break;
                case DT_DIR: kind = EntryKind::directory; break;
                case DT_LNK: kind = EntryKind::symlink; break;
                case DT_UNKNOWN: {
                    struct stat st;
                    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of(st.st_mode);
                    break;
                }
                default: break;
            }
            entries.push_back({std::string(name), kind});
        }
        ::closedir(d);
        // The file system's own order differs between machines; findings must not.
        std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    } catch (...) {
        entries.clear();
    }
    return entries;
}

std::string fill(std::string_view text, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            std::size_t close = i + 1;
            while (close < text.size() && text[close] >= '0' && text[close] <= '9' && close - i <= 4) ++close;
            if (close < text.size() && text[close] == '}') {
                std::size_t index = 0;
                bool positional = close > i + 1;
                if (positional) {
                    for (std::size_t k = i + 1; k < close; ++k) index = index * 10 + static_cast<std::size_t>(text[k] - '0');
                } else {
                    index = next;
                }
                if (index < args.size()) {
                    out += args[index];
                    if (!positional) ++next;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace orik::core::lint
