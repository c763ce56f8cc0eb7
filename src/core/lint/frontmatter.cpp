/*
 * Finds SKILL.md files through a Context and reads the name and description from their front
 * matter. analyze_frontmatter cuts the block out with frontmatter_body and hands it to yaml-cpp. A
 * mapping is read with yaml_field, which applies YAML's typing rules; a block that fails to parse,
 * or is no mapping, goes to tolerant_field, which scans lines and treats whatever it finds as
 * text. Both readings end in non_empty, so a blank value counts as a missing one.
 */
#include "core/lint/frontmatter.hpp"

#include <yaml-cpp/yaml.h>

#include <array>

#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint {
namespace {

constexpr std::string_view kDashes = "---";

std::optional<std::string> non_empty(std::string_view text) {
    std::string_view trimmed = utf8_trim(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// yaml-cpp leaves plain scalars untyped; these are the YAML 1.2 core schema's
// null, boolean, integer and float forms, which are not text.
bool core_schema_non_string(const std::string& scalar) {
    // Compiled once, on first use. The anchors demand that the whole scalar match: "1.2" is a
    // number, but "1.2.3" and "12 tools" stay text. If the pattern did not compile, just the empty
    // scalar, which YAML reads as null, is turned away.
    static const Regex kNonString = compile_regex(
        R"(^(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|)"
        R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.nan|\.NaN|\.NAN)$)");
    return scalar.empty() || (kNonString && regex_search(*kNonString, scalar));
}

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::array<std::string_view, 4> kNonStringTags = {"tag:yaml.org,2002:null", "tag:yaml.org,2002:bool",
                                                            "tag:yaml.org,2002:int", "tag:yaml.org,2002:float"};

std::vector<std::string_view> body_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// For a line that is not blank: whether it is indented.
bool indented(std::string_view line) { return utf8_trim(line).data() != line.data(); }

}  // namespace

std::vector<std::string> skill_md_files(const Context& context) {
    std::vector<std::string> files;
    if (context.stat("SKILL.md")) files.emplace_back("SKILL.md");
    // The listing comes sorted by name bytes, which is the skills' path order.
    for (const DirEntry& e : context.list_dir("skills")) {
        std::string dir = "skills/" + e.name;
        // The target's kind decides, not the listing's, so a user's own link to a directory counts
        // as a skill directory.
        std::optional<FileStat> st = context.stat(dir);
        if (!st || st->kind != EntryKind::directory) continue;
        std::string file = dir + "/SKILL.md";
        if (context.stat(file)) files.push_back(std::move(file));
    }
    return files;
}

std::vector<std::string> skill_md_files(int dir) {
    const manifest::Manifest none{"package.json", Json::object()};
    return skill_md_files(Context(dir, {}, none));
}

std::optional<std::string_view> frontmatter_body(std::string_view text) {
    if (!text.starts_with(kDashes)) return std::nullopt;
    std::size_t start = kDashes.size();
    if (text.substr(start, 2) == "\r\n") {
        start += 2;
    } else if (text.substr(start, 1) == "\n") {
        start += 1;
    }
    std::size_t close = text.find("\n---", start);
    if (close == std::string_view::npos) return std::nullopt;
    // The result is a view into text, not a copy. fix_frontmatter relies on that when it subtracts
    // the data pointers to find where the block ends. For "---\nname: a\n---\n", start is 4 and
    // close is 11, giving "name: a" without its final newline.
    return text.substr(start, close - start);
}

std::optional<std::string> yaml_field(const YAML::Node& document, std::string_view key) {
    try {
        if (!document.IsMap()) return std::nullopt;
        // A const lookup reads the one key; the document is never walked, so aliases cost nothing.
        const YAML::Node value = document[std::string(key)];
        if (!value.IsDefined() || !value.IsScalar()) return std::nullopt;
        const std::string& tag = value.Tag();
        const std::string& scalar = value.Scalar();
        // yaml-cpp tags a quoted scalar "!", so "42" in quotes is text while a plain 42 goes on to
        // the schema test and gives nothing. An explicit string tag also skips that test.
        bool text = tag == "!" || tag == kStrTag;
        if (!text) {
            for (std::string_view t : kNonStringTags)
                if (tag == t) return std::nullopt;
            if (core_schema_non_string(scalar)) return std::nullopt;
        }
        return non_empty(scalar);
    } catch (...) {
        return std::nullopt;
    }
}

bool is_block_indicator(std::string_view value) {
    constexpr std::array<std::string_view, 6> kBlockIndicators = {">", "|", ">-", ">+", "|-", "|+"};
    for (std::string_view indicator : kBlockIndicators)
        if (value == indicator) return true;
    return false;
}

std::optional<std::string> tolerant_field(std::string_view body, std::string_view key) {
    std::vector<std::string_view> lines = body_lines(body);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The key must start the line and be followed directly by a colon, so an indented "name:"
        // of a nested mapping or a longer key such as "names:" is passed over. The first match
        // decides, even when its value turns out empty.
        if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") continue;
        std::string_view rest = utf8_trim(line.substr(key.size() + 1));
        if (!rest.empty() && !is_block_indicator(rest)) {
            // The size test matters for a value that is one lone quote: it is its own first and
            // last character, and size minus 2 would wrap around. Escapes inside the quotes are
            // left as written.
            if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
                rest = rest.substr(1, rest.size() - 2);
            return non_empty(rest);
        }
        // Lines below the key are joined with single spaces for "|" as well as ">". Blank lines
        // are skipped before the indent test, so they do not end the value: "  One", an empty line
        // and "  two" give "One two", and the next unindented line stops it.
        std::string joined;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            std::string_view trimmed = utf8_trim(lines[j]);
            if (trimmed.empty()) continue;
            if (!indented(lines[j])) break;
            if (!joined.empty()) joined += ' ';
            joined += trimmed;
        }
        return non_empty(joined);
    }
    return std::nullopt;
}

std::optional<FmReport> analyze_frontmatter(std::string_view text) {
    std::optional<std::string_view> body = frontmatter_body(text);
    if (!body) return std::nullopt;
    FmReport report;
    YAML::Node document;
    try {
        document = YAML::Load(std::string(*body));
        report.strict_ok = true;
    } catch (...) {
        // Deep nesting and malformed input both land here; the line reading takes over.
        report.strict_ok = false;
    }
    // A block that parses as a bare string or a list takes the line reading too, yet strict_ok
    // stays true, so fix_frontmatter leaves it alone. In a mapping, a name that yaml_field rejects
    // is not tried again by line.
    if (report.strict_ok && document.IsMap()) {
        report.name = yaml_field(document, "name");
        report.description = yaml_field(document, "description");
    } else {
        report.name = tolerant_field(*body, "name");
        report.description = tolerant_field(*body, "description");
    }
    return report;
}

}  // namespace orik::core::lint
