#pragma once
// Account entries a case needs that the machine lacks (a private group of the
// user's, a second entry of one group id), seen only in a mount namespace of
// the test's own: there, copies of /etc/passwd and /etc/group holding them
// are bind-mounted over the real ones, which stay as they are.
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace orik::test {

// A line of /etc/passwd for the account `name`.
std::string account_entry(const std::string& name, unsigned uid, unsigned gid);
// A line of /etc/group for the group `name`, listing `members`.
std::string group_entry(const std::string& name, unsigned gid, const std::vector<std::string>& members = {});

class AccountEntries {
public:
    // The machine's entries, less those of the names `accounts` and `groups`
    // give, then those lines (of /etc/passwd and /etc/group) in their order.
    AccountEntries(const std::vector<std::string>& accounts, const std::vector<std::string>& groups);

    // The words that run a command in a mount namespace of its own where
    // these are the entries: they go before the command's own (root only).
    std::vector<std::string> command_prefix() const;
    // In a forked child only (see run_in_child): from now on, these are the
    // entries it reads. False where it cannot (not root).
    bool enter() const;

private:
    TempDir dir_;
    // The copies: named before any fork, since a child makes system calls
    // only.
    std::string passwd_;
    std::string group_;
};

}  // namespace orik::test
