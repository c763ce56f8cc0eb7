#pragma once
// A long table of end-to-end cases, each of which starts the program, split
// into named groups that run as tests of their own: ctest runs them side by
// side, and no one test starts so many processes that a busy machine (or the
// sanitizer tree, where each start costs far more) takes it near its limit.
//
//   class Refusals : public RegistryTest, public ::testing::WithParamInterface<CaseGroup<Case>> {};
//   TEST_P(Refusals, ...) { for (const Case& c : GetParam().cases) ...; }
//   INSTANTIATE_TEST_SUITE_P(Verbs, Refusals, ::testing::ValuesIn(groups()), group_name);
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orik::test {

template <class Case>
struct CaseGroup {
    std::string name;  // part of the test's name: letters, digits and underscores
    std::vector<Case> cases;
};

// Failure messages name the group rather than dump its bytes.
template <class Case>
void PrintTo(const CaseGroup<Case>& group, std::ostream* os) {
    *os << group.name;
}

// Each instance is named after its group.
inline constexpr auto group_name = [](const auto& info) { return info.param.name; };

}  // namespace orik::test
