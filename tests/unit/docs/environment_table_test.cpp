// The README's environment table names every variable the program reads, so a
// new variable cannot ship undocumented and a removed one cannot linger there.
//
// A variable counts as read when its name is the literal argument of
// `env_text` or `getenv` anywhere in src/, or when a whole string literal in
// src/ is a name with the program's own prefixes (ORIK_RAVU_, ORIKPKG_): those
// are read through loops and small helpers that take the name. Variables whose
// names begin with ORIK_RAVU_TEST_ exist only for the test suite (shorter
// limits) and are left out of the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/read_file.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;
using test::read_file;

const fs::path SOURCE_ROOT = ORIK_SOURCE_DIR;
constexpr const char* TEST_ONLY_PREFIX = "ORIK_RAVU_TEST_";

std::set<std::string> variables_read_by_the_program() {
    static const std::regex read_call(R"re(\b(?:env_text|getenv)\s*\(\s*"([A-Za-z_][A-Za-z0-9_]*)")re");
    static const std::regex own_name(R"re("((?:ORIK_RAVU|ORIKPKG)_[A-Z0-9_]+)")re");
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(SOURCE_ROOT / "src")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        const std::string text = read_file(entry.path());
        for (const std::regex* pattern : {&read_call, &own_name})
            for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it)
                if ((*it)[1].str().rfind(TEST_ONLY_PREFIX, 0) != 0) names.insert((*it)[1].str());
    }
    return names;
}

// The names in backquotes in the first column of the table under the
// "### Environment" heading.
std::set<std::string> variables_in_the_readme() {
    static const std::regex quoted("`([A-Za-z_][A-Za-z0-9_]*)`");
    const std::string text = read_file(SOURCE_ROOT / "README.md");
    std::size_t at = text.find("\n### Environment\n");
    EXPECT_NE(at, std::string::npos) << "README.md has no \"### Environment\" section";
    std::set<std::string> names;
    if (at == std::string::npos) return names;
    std::size_t end = text.find("\n#", at + 1);
    std::string section = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::size_t line_start = 0;
    while (line_start < section.size()) {
        std::size_t line_end = section.find('\n', line_start);
        if (line_end == std::string::npos) line_end = section.size();
        std::string line = section.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (line.rfind("| `", 0) != 0) continue;
        std::string first_column = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator it(first_column.begin(), first_column.end(), quoted), stop; it != stop; ++it)
            names.insert((*it)[1].str());
    }
    return names;
}

TEST(Readme, EnvironmentTableNamesEveryVariableTheProgramReads) {
    const std::set<std::string> read = variables_read_by_the_program();
    const std::set<std::string> listed = variables_in_the_readme();
    // The scan itself: these are read in well-known places.
    for (const char* known : {"ORIK_RAVU_TOKEN", "ORIKPKG_PREFIX", "DO_NOT_TRACK", "XDG_CONFIG_HOME", "HOME"})
        EXPECT_TRUE(read.count(known)) << "the scan of src/ missed " << known;
    for (const std::string& name : read)
        EXPECT_TRUE(listed.count(name)) << name << " is read in src/ but missing from README.md's environment table "
                                        << "(a variable only tests set is named " << TEST_ONLY_PREFIX << "...)";
    for (const std::string& name : listed)
        EXPECT_TRUE(read.count(name)) << name << " is in README.md's environment table but nothing in src/ reads it";
}

}  // namespace
}  // namespace orik
