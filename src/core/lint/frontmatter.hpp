#pragma once
// SKILL.md files and their YAML front matter: where they are, how the block is
// cut out, and what a strict and, failing that, a line-based reading yield.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lint/context.hpp"

namespace YAML {
class Node;
}

namespace orik::core::lint {

struct FmReport {
    std::optional<std::string> name;         // trimmed, never empty
    std::optional<std::string> description;  // trimmed, never empty
    bool strict_ok = false;                  // the block parses as YAML
};

// SKILL.md at the root (when it exists), then skills/<name>/SKILL.md in name
// byte order, as package paths; the second reads the open package directory.
std::vector<std::string> skill_md_files(const Context& context);
std::vector<std::string> skill_md_files(int dir);

// The front-matter block between a leading "---" line and the next line
// beginning with "---"; nullopt when the document has no closed block.
std::optional<std::string_view> frontmatter_body(std::string_view text);

std::optional<FmReport> analyze_frontmatter(std::string_view text);

// A string value of the mapping's key, trimmed and not empty; plain scalars
// that read as null, booleans or numbers give nothing.
std::optional<std::string> yaml_field(const YAML::Node& document, std::string_view key);

// Whether a key's value is only a block scalar's indicator ("|", ">-" ...):
// the value itself stands on the lines below.
bool is_block_indicator(std::string_view value);

// The key's value read line by line, for blocks a strict parser rejects.
std::optional<std::string> tolerant_field(std::string_view body, std::string_view key);

}  // namespace orik::core::lint
