/*
 * Resolves relative names from a descriptor of the package directory held for the life of the
 * context, not from the stored path. The readers turn exceptions into an empty result, while stat
 * and leads_inside test the descriptor they get back. The publish tree is collected on first
 * request and then kept. fill stands apart and only builds message text.
 */
#include "core/lint/context.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/open_below.hpp"
#include "access/users_links.hpp"
#include "core/tarball.hpp"
#include "util/json_read.hpp"
#include "util/walk_depth.hpp"

namespace orik::core::lint {
namespace fs = std::filesystem;

// F_DUPFD_CLOEXEC gives a separate descriptor, numbered 3 or higher and closed on exec, so the
// caller may close its own. The manifest is held by reference and must outlive the context.
Context::Context(int dir, fs::path path, const manifest::Manifest& manifest)
    : fd_(::fcntl(dir, F_DUPFD_CLOEXEC, 3)), dir_(std::move(path)), manifest_(manifest) {
    type_ = read::text_or(manifest_.json, "type");
}

Context::Context(const fs::path& path, const manifest::Manifest& manifest)
    : fd_(open_dir(path)), dir_(path), manifest_(manifest) {
    type_ = read::text_or(manifest_.json, "type");
}

const std::vector<std::string>& Context::publish_tree() const {
    if (!publish_tree_) {
        try {
            publish_tree_ = tarball::collect_files(fd(), manifest_);
        } catch (const TooDeep&) {
            // The cache is still unset here, so a later call collects again; other failures store
            // an empty list and are not retried.
            throw;
        } catch (...) {
            publish_tree_.emplace();
        }
    }
    return *publish_tree_;
}

std::optional<std::string> Context::read_text(std::string_view rel, std::uint64_t cap) const {
    try {
        return read_regular_file(fd(), rel, cap);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> Context::read_head(std::string_view rel, std::uint64_t n) const {
    try {
        return read_regular_head(fd(), rel, n);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<RegularFile> Context::open_file(std::string_view rel) const {
    try {
        return RegularFile::try_open(fd(), rel);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<FileStat> Context::stat(std::string_view rel) const {
    UniqueFd found = reach_through_own_links(fd(), rel);
    struct stat st;
    if (!found || ::fstat(found.get(), &st) != 0) return std::nullopt;
    FileStat out;
    out.kind = entry_kind(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mode = static_cast<unsigned>(st.st_mode & 07777);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    // The first lookup followed a final link, so a second one stops at the name itself. It reuses
    // st, so the target's fields must be copied to out first.
    UniqueFd name = reach_through_own_links(fd(), rel, AtLast::kept);
    out.symlink = name && ::fstat(name.get(), &st) == 0 && S_ISLNK(st.st_mode);
    return out;
}

std::vector<DirEntry> Context::list_dir(std::string_view rel) const {
    try {
        // O_NONBLOCK with O_DIRECTORY: a FIFO in the directory's place is refused, never waited on.
        return list_sorted(open_through_own_links(fd(), rel, O_RDONLY | O_DIRECTORY | O_NONBLOCK).release());
    } catch (...) {
        return {};
    }
}

bool Context::leads_inside(std::string_view rel) const {
    UniqueFd found = reach_through_own_links(fd(), rel);
    struct stat st, top;
    if (!found || ::fstat(found.get(), &st) != 0 || ::fstat(fd(), &top) != 0) return false;
    // A name that resolves back to the package directory itself gives false, as does a regular
    // file.
    return S_ISDIR(st.st_mode) && !(st.st_dev == top.st_dev && st.st_ino == top.st_ino) &&
           lies_within(found.get(), fd());
}

std::string fill(std::string_view text, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(text.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            // At most four digits are taken, which also keeps index small: "{1234}" can be a
            // placeholder, "{12345}" stays text.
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
                    // A numbered placeholder leaves the counter alone: "{1} {} {}" with a and b
                    // gives "b a b". Inserted text is not scanned again.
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
