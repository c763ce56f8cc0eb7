#pragma once
// The pre-publish lint: thirty rule families run in a fixed order over a
// package directory and its manifest. It reads local files only, writes
// nothing, sends nothing and never fails.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/manifest.hpp"
#include "util/json.hpp"

namespace orik::core::lint {

enum class Level : std::uint8_t { error = 0, warning = 1 };

// A level byte with its lowest bit set reads as a warning; any other as an error.
inline bool is_warning(Level level) { return (static_cast<std::uint8_t>(level) & 1u) != 0; }

struct Finding {
    std::string message;  // one or more lines joined by "\n"
    Level level = Level::error;

    bool operator==(const Finding&) const = default;
};

// The findings of every family, family after family, each family's in the
// order it produced them, over the open package directory `dir` (named
// `path` where a rule names it), or the directory at `path` opened once.
// What cannot be read gives no finding; a package directory nested deeper
// than any walk goes fails with TooDeep, since the rules that read the files
// the package would ship never saw them all.
std::vector<Finding> run_pre_publish(int dir, const std::filesystem::path& path, const manifest::Manifest& manifest);
std::vector<Finding> run_pre_publish(const std::filesystem::path& path, const manifest::Manifest& manifest);

// For a page that already serves a hero (its "/page/hero_path", else its
// "hero_path", is a string): the first hero error becomes one warning naming
// that hero and later hero errors go. `page` is a 2xx page-lookup body.
void soften_hero_findings_for_existing_page(std::vector<Finding>& findings, const Json& page);

}  // namespace orik::core::lint
