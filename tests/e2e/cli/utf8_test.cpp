// A value that is not UTF-8 text is a usage error in every group, before
// anything is sent or stored.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/case_groups.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

using Words = std::vector<std::string>;

// Runs command lines that each carry one malformed word and expects the same parse error from all
// of them. The lines are grouped by their first word, so each command group is a test of its own,
// and the config file is looked for once the group's lines have run.
class InvalidUtf8 : public RegistryTest {};

std::vector<Words> refused_lines() {
    // The byte 0xFF occurs nowhere in valid UTF-8, so the word stays malformed whatever precedes
    // it.
    const std::string bad = "a\xFF";
    return {
        {"auth", "token", "--set", bad},
        {"admin", "score", "o/" + bad, "--adjust", "5"},
        {"admin", "action-log", bad},
        {"alias", "set", "x", bad},
        {"api", "/" + bad},
        {"watch", bad},
        {"secret", "rm", bad, "NAME"},
        {"shortcut", "resolve", bad},
        {"breadcrumb", "list", bad},
        {"family", "show", bad},
        {"repo", "status", bad},
        {"pkg", bad},
    };
}

using InvalidUtf8Lines = GroupsOf<InvalidUtf8, Words>;

TEST_P(InvalidUtf8Lines, RefusedInEveryGroup) {
    for (const Words& words : GetParam().cases) {
        RunResult r = expect_usage_error(words);
        // Searching from position 0 matches only at the start, so nothing may be printed before
        // the error.
        EXPECT_EQ(r.err.rfind("error: invalid UTF-8 was detected\n\nUsage: orik-wiki ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(env.config_path())) << "nothing stored";
}

INSTANTIATE_TEST_SUITE_P(InvalidUtf8, InvalidUtf8Lines,
                         ::testing::ValuesIn(grouped(refused_lines(), [](const Words& words) { return words[0]; })),
                         group_name);

}  // namespace
}  // namespace orik::test
