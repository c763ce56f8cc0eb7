// The owner a message names: an account's name only where it can be shown
// as it is, else the bare id.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/account_entries.hpp"
#include "support/child_process.hpp"
#include "util/whose.hpp"

namespace orik {
namespace {

TEST(Whose, AnAccountIsNamedOnlyWhereItsNameCanBeShownAsItIs) {
    struct Case {
        const char* what;
        uid_t uid;
        std::optional<std::string> account;  // the name of the account with the id, if any
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"root", 0, std::nullopt, "root"},
        {"no account (a container's bind mount)", 3999999, std::nullopt, "uid 3999999"},
        {"a plain name", 3001, "alice", "alice (uid 3001)"},
        {"a name beyond ASCII", 3002, "j\xc3\xbcrgen", "j\xc3\xbcrgen (uid 3002)"},
        {"a terminal escape", 3003, "ev\x1b[2Jil", "uid 3003"},
        {"a tab", 3004, "ev\til", "uid 3004"},
        {"DEL", 3005, "ev\x7fil", "uid 3005"},
        {"a C1 control written as UTF-8", 3006, "ev\xc2\x9b" "2Jil", "uid 3006"},
        {"not UTF-8", 3007, "ev\xffil", "uid 3007"},
    };
    std::vector<std::string> accounts;
    for (const Case& c : cases)
        if (c.account) accounts.push_back(test::account_entry(*c.account, c.uid, c.uid));
    const test::AccountEntries entries(accounts, {});
    // Each name as the child that sees those entries gives it, one a line.
    test::ChildOutcome child = test::run_in_child([&] {
        if (!entries.enter()) return 2;
        for (const Case& c : cases) std::fprintf(stderr, "%s\n", user_name(c.uid).c_str());
        return 0;
    });
    if (child.exit_code == 2) GTEST_SKIP() << "account entries of a test's own need root";
    ASSERT_EQ(child.exit_code, 0) << child.err;
    std::istringstream shown(child.err);
    for (const Case& c : cases) {
        std::string line;
        std::getline(shown, line);
        EXPECT_EQ(line, c.shown) << c.what;
    }
}

}  // namespace
}  // namespace orik
