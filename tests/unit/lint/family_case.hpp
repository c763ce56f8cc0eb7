#pragma once
// One lint family run over a small fixture directory, through the real table
// so that the family's type condition applies too.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/lint/frame.hpp"
#include "support/temp_dir.hpp"

namespace orik::core::lint {

// Readable failures: the level and the message, not the object's bytes.
inline void PrintTo(const Finding& f, std::ostream* os) {
    *os << (is_warning(f.level) ? "warning: " : "error: ") << ::testing::PrintToString(f.message);
}

}  // namespace orik::core::lint

namespace orik::core::lint::test {

struct FamilyCase {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // path -> content
    Json manifest;
    std::vector<Finding> expected;
};

inline std::vector<Finding> run_family(std::string_view id, const std::filesystem::path& dir, const Json& manifest) {
    manifest::Manifest m{"package.json", manifest};
    Context context(dir, m);
    for (const Family& family : families())
        if (family.id == id) return run_families(context, std::span<const Family>(&family, 1));
    ADD_FAILURE() << "no family " << id;
    return {};
}

inline void expect_family(std::string_view id, const std::vector<FamilyCase>& cases) {
    for (const FamilyCase& c : cases) {
        orik::test::TempDir dir;
        for (const auto& [path, content] : c.files) dir.write(path, content);
        EXPECT_EQ(run_family(id, dir.path(), c.manifest), c.expected) << id << ": " << c.what;
    }
}

inline Finding error(std::string message) { return {std::move(message), Level::error}; }
inline Finding warning(std::string message) { return {std::move(message), Level::warning}; }

}  // namespace orik::core::lint::test
