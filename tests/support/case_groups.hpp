#pragma once
// A long table of end-to-end cases, each of which starts the program, split
// into groups that run as tests of their own: ctest runs them side by side,
// and no one test starts so many processes that a busy machine (or the
// sanitizer tree, where each start costs far more) takes it near its limit.
// The table itself stays one table; only the runs are grouped.
//
//   using PageRoutes = GroupsOf<RegistryTest, RouteCase>;
//   TEST_P(PageRoutes, EachSendsItsRequest) { for (const RouteCase& c : GetParam().cases) ...; }
//   INSTANTIATE_TEST_SUITE_P(Page, PageRoutes, ::testing::ValuesIn(grouped(page_cases(), verb_of)), group_name);
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace orik::test {

// How many program runs one test of a split table makes at most.
inline constexpr std::size_t kRunsPerTest = 8;

template <class Case>
struct CaseGroup {
    std::string name;  // part of the test's name: letters, digits and underscores
    std::vector<Case> cases;
};

// A test fixture that runs one group of a table.
template <class Fixture, class Case>
class GroupsOf : public Fixture, public ::testing::WithParamInterface<CaseGroup<Case>> {};

// Failure messages name the group rather than dump its bytes.
template <class Case>
void PrintTo(const CaseGroup<Case>& group, std::ostream* os) {
    *os << group.name;
}

// Each instance is named after its group.
inline constexpr auto group_name = [](const auto& info) { return info.param.name; };

// `text` as part of a test's name: every other character an underscore.
inline std::string name_part(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += std::isalnum(c) ? static_cast<char>(c) : '_';
    return out.empty() ? "_" : out;
}

// The key most tables group by: the verb, the second word of a row's line
// (a route case's arguments, or the line itself).
inline constexpr auto verb_of = [](const auto& row) -> std::string {
    if constexpr (requires { row.args; }) return row.args.at(1);
    else return row.at(1);
};

// Splits `cases`, in order, into as few groups of at most `most` rows (a row
// is one run unless the caller says otherwise) as there can be, of equal size
// give or take one. Each group is named after the words `key` gives its rows
// (their verb, say), a word that neighbouring rows share written once.
template <class Case, class Key>
std::vector<CaseGroup<Case>> grouped(const std::vector<Case>& cases, Key key, std::size_t most = kRunsPerTest) {
    const std::size_t count = (cases.size() + most - 1) / most;
    std::vector<CaseGroup<Case>> groups;
    for (std::size_t g = 0; g < count; ++g) {
        CaseGroup<Case> group;
        std::string last;
        for (std::size_t i = g * cases.size() / count; i < (g + 1) * cases.size() / count; ++i) {
            std::string word = name_part(key(cases[i]));
            if (word != last) group.name += (group.name.empty() ? "" : "_") + word;
            last = word;
            group.cases.push_back(cases[i]);
        }
        // Two groups of the same words are numbered.
        const std::string words = group.name;
        auto taken = [&] {
            for (const CaseGroup<Case>& earlier : groups)
                if (earlier.name == group.name) return true;
            return false;
        };
        for (std::size_t n = 2; taken(); ++n) group.name = words + "_" + std::to_string(n);
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace orik::test
