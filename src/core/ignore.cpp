/*
 * Compiles ignore-file lines into regular expressions and decides from them whether a package path
 * is left out. Rules keep the order in which they were read, because the last one that matches
 * decides and a negated rule brings a path back. The matcher holds two sets of the same patterns,
 * one for directories and one for files without the directory-only rules. Certain names at the
 * package root are kept before any rule is consulted.
 */
#include "core/ignore.hpp"

#include <string>

#include "access/regular_file.hpp"
#include "util/utf8.hpp"

namespace orik::core::ignore {
namespace {

// Leading blanks belong to the pattern, so only the end of the trimmed view is used: "  a  "
// becomes "  a". This relies on the trimmed view pointing into the same line.
std::string_view trim_end(std::string_view line) {
    std::string_view trimmed = utf8_trim(line);
    if (trimmed.empty()) return {};
    return line.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - line.data()));
}

}  // namespace

// The result has no anchors; the caller adds them. "a*.txt" becomes "a[^/]*\.txt", so a single
// star stays within one path segment. Square brackets are escaped like other special characters
// and match literally.
std::string glob_body(std::string_view glob, DoubleStar double_star) {
    constexpr std::string_view special = "\\^$.|+()[]{}";
    std::string body;
    for (std::size_t i = 0; i < glob.size(); ++i) {
        char c = glob[i];
        if (c == '*' && i + 1 < glob.size() && glob[i + 1] == '*') {
            ++i;
            if (double_star == DoubleStar::WholeDirectories && i + 1 < glob.size() && glob[i + 1] == '/') {
                ++i;
                body += "(?:.*/)?";
            } else {
                body += ".*";
            }
        } else if (c == '*') {
            body += "[^/]*";
        } else if (c == '?') {
            body += "[^/]";
        } else {
            if (special.find(c) != std::string_view::npos) body += '\\';
            body += c;
        }
    }
    return body;
}

// Markers are stripped in a fixed order: "!", the trailing slash, then the leading one. A line
// left empty by any step gives no rule, which also keeps the next front() or back() valid.
std::optional<Rule> parse_rule(std::string_view line) {
    line = trim_end(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    Rule rule;
    if (line.front() == '!') {
        rule.negate = true;
        line.remove_prefix(1);
        if (line.empty()) return std::nullopt;
    }
    if (line.back() == '/') {
        rule.dir_only = true;
        line.remove_suffix(1);
        if (line.empty()) return std::nullopt;
    }
    bool anchored = false;
    if (line.front() == '/') {
        anchored = true;
        line.remove_prefix(1);
        if (line.empty()) return std::nullopt;
    }
    // The trailing slash is already gone, so "build/" still matches at any depth, while "src/gen"
    // is tied to the root.
    anchored = anchored || line.find('/') != std::string_view::npos;
    // The ending also accepts paths below the match: "build" matches "build", "a/build" and
    // "build/x.o", but not "rebuild".
    std::string expression = (anchored ? "^" : "(^|/)") + glob_body(line, DoubleStar::WholeDirectories) + "($|/)";
    rule.pattern = compile_regex(expression);
    if (!rule.pattern) return std::nullopt;
    return rule;
}

std::vector<Rule> parse_rules(std::string_view text) {
    std::vector<Rule> rules;
    for (;;) {
        auto newline = text.find('\n');
        if (auto rule = parse_rule(text.substr(0, newline))) rules.push_back(std::move(*rule));
        if (newline == std::string_view::npos) return rules;
        text.remove_prefix(newline + 1);
    }
}

std::vector<Rule> read_rules(int dir) {
    std::vector<Rule> rules;
    // The order gives .orikignore the last word over .gitignore.
    for (const char* name : {".gitignore", ".orikignore"}) {
        // Regular files only: a named pipe in the package must not hold pack or publish.
        auto text = read_regular_file(dir, name);
        if (!text || !utf8_valid(*text)) continue;
        for (Rule& rule : parse_rules(*text)) rules.push_back(std::move(rule));
    }
    return rules;
}

bool is_readme_name(std::string_view name) {
    static const Regex readme = compile_regex(R"((?i)^readme(\.(public|private))?\.(md|html)$)");
    return regex_search(*readme, name);
}

bool always_kept(std::string_view path) {
    // Only root entries qualify: "README.md" is kept, while "docs/README.md" is left to the rules.
    if (path.find('/') != std::string_view::npos) return false;
    for (std::string_view fixed : kFixedFiles)
        if (path == fixed) return true;
    return is_readme_name(path);
}

Matcher::Matcher(std::vector<Rule> rules) : rules_(std::move(rules)) {
    std::vector<Regex> all, files;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        all.push_back(rules_[i].pattern);
        if (!rules_[i].dir_only) {
            files.push_back(rules_[i].pattern);
            // Maps a position in the file set back to rules_: if rule 1 of three is
            // directory-only, this holds 0 and 2.
            file_index_.push_back(i);
        }
    }
    all_rules_ = RegexSet(std::move(all));
    file_rules_ = RegexSet(std::move(files));
}

// A directory-only rule is not tried on files, even those below a matching directory, so the
// caller must test the directory itself and stop there.
bool Matcher::is_ignored(std::string_view path, bool is_dir) const {
    if (rules_.empty() || always_kept(path)) return false;
    int hit = is_dir ? all_rules_.last_match(path) : file_rules_.last_match(path);
    if (hit < 0) return false;
    const Rule& rule = rules_[is_dir ? static_cast<std::size_t>(hit) : file_index_[static_cast<std::size_t>(hit)]];
    return !rule.negate;
}

}  // namespace orik::core::ignore
