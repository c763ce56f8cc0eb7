// Lines `repo` refuses, end to end: the program prints and exits exactly as
// the parse says (every refused line parses in process,
// tests/unit/repo/cli_test.cpp) and sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/registry_test.hpp"

namespace orik::test {
namespace {

class RepoUsageErrors : public RegistryTest {};

TEST_F(RepoUsageErrors, EndAsTheParseSaysAndSendNothing) {
    using Words = std::vector<std::string>;
    for (const Words& words : {Words{"repo", "Clone", "o/s"}, Words{"repo", "push", "o/s", "--files"},
                               Words{"repo", "delete", "o/s", "--confirm=yes"}, Words{"repo", "show", "o/s", "docs/\xc3"}})
        EXPECT_EQ(expect_ends_as_parsed(words).status, 2);
}

}  // namespace
}  // namespace orik::test
