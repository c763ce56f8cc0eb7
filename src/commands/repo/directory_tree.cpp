/*
 * Stores each directory under its parent's id and its own name. Naming walks down from the root
 * through the index, and path climbs back through the same keys.
 */
#include "commands/repo/directory_tree.hpp"

#include <functional>

#include "util/path_parts.hpp"

namespace orik::commands::repo {

std::size_t DirectoryTree::KeyHash::operator()(const KeyView& k) const {
    return std::hash<std::string_view>{}(k.name) * 31 + k.parent;
}

DirectoryTree::DirectoryTree() : nodes_{{nullptr, true}} {}

std::optional<DirectoryTree::Id> DirectoryTree::name(std::string_view path) {
    if (path.empty()) return std::nullopt;
    Id at = ROOT;
    for (std::string_view part : PathParts(path)) {
        auto found = index_.find(KeyView{at, part});
        if (found == index_.end()) {
            found = index_.emplace(Key{at, std::string(part)}, static_cast<Id>(nodes_.size())).first;
            // The pointer survives later insertions because unordered_map does not move its
            // elements when it rehashes.
            nodes_.push_back({&found->first, false});
        }
        at = found->second;
    }
    // Naming "a/b" first adds "a" as id 1, unnamed, and returns 2; naming "a" later still returns
    // 1, once.
    if (nodes_[at].named) return std::nullopt;
    nodes_[at].named = true;
    return at;
}

std::string DirectoryTree::path(Id id) const {
    std::vector<std::string_view> parts;
    std::size_t length = 0;
    for (Id at = id; at != ROOT; at = nodes_[at].key->parent) {
        parts.push_back(nodes_[at].key->name);
        length += parts.back().size() + 1;
    }
    std::string out;
    out.reserve(length);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin()) out += '/';
        out += *it;
    }
    return out;
}

}  // namespace orik::commands::repo
