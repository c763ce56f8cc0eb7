#pragma once
// Regular expressions as the program shares them: compiled once, copied
// cheaply, never logging to standard error when a pattern is rejected.
#include <memory>
#include <string_view>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

namespace orik {

using Regex = std::shared_ptr<const re2::RE2>;

// The compiled pattern, or nullptr when the engine rejects it.
Regex compile_regex(std::string_view pattern);

// Whether the pattern matches somewhere in the text (it carries its own anchors).
bool regex_search(const re2::RE2& re, std::string_view text);

// Every non-overlapping match, left to right: its first group when the
// pattern has one, else the whole match. Each search after the first still
// sees the text before it, so "^" and "\b" keep their meaning there.
std::vector<std::string_view> regex_find_all(const re2::RE2& re, std::string_view text);

// Many patterns tested against one text in a single pass, so the cost of a
// test does not grow with the number of patterns. Falls back to testing the
// patterns one by one when the combined automaton runs out of memory.
class RegexSet {
public:
    RegexSet() = default;
    explicit RegexSet(std::vector<Regex> patterns);

    // Index of the last pattern that matches, or -1.
    int last_match(std::string_view text) const;
    // Whether any pattern matches.
    bool any_match(std::string_view text) const;
    bool empty() const { return patterns_.empty(); }

private:
    std::vector<Regex> patterns_;
    std::shared_ptr<re2::RE2::Set> set_;  // null: test one by one
};

}  // namespace orik
