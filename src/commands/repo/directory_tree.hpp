#pragma once
// The directories a repository walk has been told of, held as a tree of
// names: each directory costs its own name and a few words, whatever the
// length of its path, so that listings naming many deep directories keep
// the walk small.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orik::commands::repo {

class DirectoryTree {
public:
    using Id = std::uint32_t;
    static constexpr Id ROOT = 0;  // the repository itself, named from the start

    DirectoryTree();

    // Names the directory at `path` (parts joined by "/", as listing_entries
    // gives it), adding it and the directories above it that are new; its id
    // the first time it is named, nothing after.
    std::optional<Id> name(std::string_view path);

    // The path of a directory, as it was named.
    std::string path(Id id) const;

    // The directories held besides the root, named or only above one.
    std::size_t size() const { return nodes_.size() - 1; }

private:
    struct Key {
        Id parent;
        std::string name;
    };
    struct KeyView {
        Id parent;
        std::string_view name;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const KeyView& k) const;
        std::size_t operator()(const Key& k) const { return (*this)(KeyView{k.parent, k.name}); }
    };
    struct KeyEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return a.parent == b.parent && std::string_view(a.name) == std::string_view(b.name);
        }
    };
    struct Node {
        const Key* key;  // parent and name, kept by the index
        bool named;
    };

    std::unordered_map<Key, Id, KeyHash, KeyEqual> index_;
    std::vector<Node> nodes_;
};

}  // namespace orik::commands::repo
