#include "util/path_parts.hpp"

#include <fmt/format.h>

namespace orik {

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

std::string PartsBelow::joined() const { return fmt::format("{}", fmt::join(parts, "/")); }

PartsBelow parts_below(std::string_view path) {
    auto refusal = [](std::string_view why) { return PartsBelow{.parts = {}, .refused = why}; };
    if (path.find('\0') != std::string_view::npos) return refusal("it holds a NUL byte");
    if (path.starts_with('/')) return refusal("it is absolute");
    PartsBelow below;
    for (std::string_view part : PathParts(path)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return refusal("it has a \"..\" part");
        below.parts.push_back(part);
    }
    if (below.parts.empty()) return refusal("it names no file");
    return below;
}

}  // namespace orik
