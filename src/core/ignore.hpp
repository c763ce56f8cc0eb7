#pragma once
// The ignore rules of a package directory: ".gitignore" then ".orikignore" at
// its root, a subset of the gitignore syntax ("!" negation, last match wins,
// "/" anchoring, trailing "/" for directories, "*", "?" and "**").
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.hpp"

namespace orik::core::ignore {

// How "**/" reads in a glob: as any number of whole directories (none
// included), so that "**/build" never matches "rebuild"; or as plain "**"
// followed by "/".
enum class DoubleStar { WholeDirectories, AnyText };
// The regular-expression body of a glob, without anchors: "*" and "?" stay
// within one path component, "**" crosses them.
std::string glob_body(std::string_view glob, DoubleStar double_star);

struct Rule {
    Regex pattern;          // searched in a package path; carries its own anchors
    bool negate = false;    // "!pattern": a match keeps instead of ignoring
    bool dir_only = false;  // "pattern/": applies to directories only
};

// The rule of one line, or nothing for blank lines, comments, lines that
// leave no pattern and patterns the regular-expression engine rejects.
std::optional<Rule> parse_rule(std::string_view line);
// The rules of an ignore file's text, in line order.
std::vector<Rule> parse_rules(std::string_view text);
// The rules of ".gitignore" followed by those of ".orikignore" in the open
// package directory `dir` (reached as RegularFile reaches a path below a
// directory); a file that is missing, unreadable or not UTF-8 adds none.
std::vector<Rule> read_rules(int dir);

// Files at the package root that always belong to the package, in the order
// in which a "files" list appends them.
inline constexpr std::array<std::string_view, 3> kFixedFiles = {"package.json", "README.md", "LICENSE"};

// "README.md", "readme.public.md", "Readme.private.html" ...
bool is_readme_name(std::string_view name);
// A top-level "package.json", "README.md", "LICENSE" or README variant: never
// ignored and always allowed by a "files" list.
bool always_kept(std::string_view path);

// The rule list compiled for testing many paths: each test costs about the
// same whatever the number of rules.
class Matcher {
public:
    explicit Matcher(std::vector<Rule> rules);
    // Whether the package path is ignored; `is_dir` tells whether it names a directory.
    bool is_ignored(std::string_view path, bool is_dir) const;

private:
    std::vector<Rule> rules_;
    RegexSet all_rules_;                   // consulted for directories
    RegexSet file_rules_;                  // rules without dir_only, for files
    std::vector<std::size_t> file_index_;  // position in file_rules_ -> rule index
};

}  // namespace orik::core::ignore
