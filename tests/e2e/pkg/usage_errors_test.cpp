// Lines `pkg` refuses, end to end: the program prints and exits exactly as
// the parse says (every refused line parses in process,
// tests/unit/pkg/cli_test.cpp) and sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/registry_test.hpp"

namespace orik::test {
namespace {

class PkgUsageErrors : public RegistryTest {};

TEST_F(PkgUsageErrors, EndAsTheParseSaysAndSendNothing) {
    using Words = std::vector<std::string>;
    for (const Words& words : {Words{"pkg", "search", "q", "--limit", "-1"}, Words{"pkg", "install", "--dev", "--dev"},
                               Words{"pkg", "dist-tag", "list", "team/tool"}, Words{"pkg", "why", "a\xff"}})
        EXPECT_EQ(expect_ends_as_parsed(words).status, 2);
}

}  // namespace
}  // namespace orik::test
