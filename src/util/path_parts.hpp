#pragma once
// Paths written with "/" between their parts, as the registry, archives and
// the state files give them: splitting one into its parts, and the one rule
// for a name below a directory and for a path that must stay below the
// directory it is relative to.
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orik {

// The part of `rest` before its first "/", taken off its front together with
// that "/"; `rest` is empty once its last part is taken.
std::string_view next_part(std::string_view& rest);

// Every "/"-separated part of a path in order, empty ones too: "a//b/" has
// the parts "a", "", "b" and "", and "" one empty part. What a part may be is
// the caller's to judge. A view: the path must outlive it.
class PathParts {
public:
    class iterator {
    public:
        using iterator_concept = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        explicit iterator(std::string_view path) : rest_(path) { ++*this; }
        std::string_view operator*() const { return part_; }
        iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return done_; }

    private:
        std::string_view rest_;
        std::string_view part_;
        bool last_ = false;  // part_ ran to the end of the path
        bool done_ = false;
    };

    explicit PathParts(std::string_view path) : path_(path) {}
    iterator begin() const { return iterator(path_); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view path_;
};

// The longest name a directory entry may have, in bytes (NAME_MAX).
inline constexpr std::size_t kLongestName = 255;

// Whether `name`, joined to a directory, names one entry of it: not empty,
// not "." or ".." (the directory itself or the one above it), without "/"
// (more than one entry), without NUL (the system would read a shorter
// name) and no longer than kLongestName (no file system would take it).
// Every other byte is the name's own: a backslash is an ordinary byte of a
// file name here, never a separator. The one rule for a name below a
// directory, whoever gave it (the registry, an archive, a state file);
// parts_below keeps only parts it accepts, so a writer that judges a name of
// a path parts_below took never refuses it.
bool is_name_below(std::string_view name);

// `name` followed by `suffix`, its start cut in bytes at a character
// boundary so that the whole fits in kLongestName: a name made from one the
// rule accepted (a copy kept aside beside it) is one the rule accepts too.
std::string name_with_suffix(std::string_view name, std::string_view suffix);

// A path read as one that must stay below the directory it is relative to.
struct PartsBelow {
    // Its parts without the "" and "." ones, viewing the path read; none when
    // refused.
    std::vector<std::string_view> parts;
    // Why it would not stay below or names nothing there ("it is absolute");
    // empty when it stays below.
    std::string_view refused;

    // The parts joined by "/": the path as it is written below.
    std::string joined() const;
};

// Splits `path` on "/" and refuses it when it holds a NUL byte (the system
// would read a shorter name), is absolute, has a ".." part or a part longer
// than kLongestName, or names no file once "" and "." parts are dropped:
// each part it keeps is one is_name_below accepts.
PartsBelow parts_below(std::string_view path);

// `path` lexically normal and without a trailing separator: two spellings
// of one directory ("/home/u/", "/home/./u") as they compare, by name alone.
std::filesystem::path plain_dir(const std::filesystem::path& path);

}  // namespace orik
