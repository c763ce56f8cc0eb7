#include "util/path_parts.hpp"

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace orik {

// Named in a refusal's text.
static_assert(kLongestName == 255);

std::string_view next_part(std::string_view& rest) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    return part;
}

PathParts::iterator& PathParts::iterator::operator++() {
    if (last_) {
        done_ = true;
        return *this;
    }
    std::size_t left = rest_.size();
    part_ = next_part(rest_);
    // No "/" was taken with it: there is no part after this one, not even an
    // empty one.
    last_ = part_.size() == left;
    return *this;
}

bool is_name_below(std::string_view name) {
    return !name.empty() && name.size() <= kLongestName && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string name_with_suffix(std::string_view name, std::string_view suffix) {
    std::size_t room = suffix.size() < kLongestName ? kLongestName - suffix.size() : 0;
    return fmt::format("{}{}", utf8_truncate_bytes(name, room), suffix);
}

std::string PartsBelow::joined() const { return fmt::format("{}", fmt::join(parts, "/")); }

PartsBelow parts_below(std::string_view path) {
    auto refusal = [](std::string_view why) { return PartsBelow{.parts = {}, .refused = why}; };
    if (path.find('\0') != std::string_view::npos) return refusal("it holds a NUL byte");
    if (path.starts_with('/')) return refusal("it is absolute");
    PartsBelow below;
    for (std::string_view part : PathParts(path)) {
        // Each names the directory reached so far: dropped, not refused.
        if (part.empty() || part == ".") continue;
        if (part.size() > kLongestName) return refusal("it has a name of more than 255 bytes");
        // Split on "/", free of NUL and short enough, a part the rule
        // refuses is "..".
        if (!is_name_below(part)) return refusal("it has a \"..\" part");
        below.parts.push_back(part);
    }
    if (below.parts.empty()) return refusal("it names no file");
    return below;
}

std::filesystem::path plain_dir(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

}  // namespace orik
