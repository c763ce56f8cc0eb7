#include "core/lint/context.hpp"

#include <sys/stat.h>
#include <unistd.h>


#include "core/tarball.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint {
namespace fs = std::filesystem;
Context::Context(fs::path dir, const manifest::Manifest& manifest) : dir_(std::move(dir)), manifest_(manifest) {
    type_ = read::text_or(manifest_.json, "type");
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
        out.kind = entry_kind(st.st_mode);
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
    try {
        return list_sorted(path_of(rel));
    } catch (...) {
        return {};
    }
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
