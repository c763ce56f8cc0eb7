#pragma once
// Renames into one directory held at the moment a forked child makes them:
// each waits while the test acts there, as another user would at that very
// moment, and then goes on as it was. Optionally, exchanging two entries
// fails as it does on a file system without that call. A seccomp filter on
// the calling thread; the test's part runs in a thread of its own, which no
// hold stops.
#include <functional>

#include "support/child_process.hpp"

namespace orik::test {

// RenameHold::into for renames into any directory, by renameat too.
constexpr int kEveryRename = -1;

struct RenameHold {
    int into = -1;                    // the open directory whose renames wait, or kEveryRename
    std::function<void()> meanwhile;  // what the test does while one waits
    bool refuse_exchange = false;     // an exchange of two entries fails with EINVAL
};

// In a forked child only (see run_in_child): from now on, each renameat2 of
// the calling thread whose new name lies in `hold.into` waits for
// `hold.meanwhile`, before it is made. False where the kernel cannot hold a
// call.
bool hold_renames(const RenameHold& hold);

// Whether hold_renames can hold a call on this machine (a kernel or a
// sandbox may refuse the filter): the tests that need it skip where not.
bool renames_can_be_held();

// The exit code of a child run_killed_at_rename ended: the one a shell
// gives a process SIGKILL ended, and not the sanitizer build's status for
// a report (run_in_child fails the test on that one).
constexpr int kKilledAtRename = 128 + 9;
#ifdef ORIK_SANITIZER_EXIT_STATUS
static_assert(kKilledAtRename != ORIK_SANITIZER_EXIT_STATUS);
#endif

// Runs `body` in a forked child (see run_in_child) that ends as a kill ends
// it, nothing undone and nothing removed, just before its `n`th rename
// (1 its first), which is never made: its exit code is then
// kKilledAtRename. A child that makes fewer renames ends as `body` does;
// with `n` 0, it is never killed.
// Its standard output goes nowhere. Needs renames_can_be_held().
ChildOutcome run_killed_at_rename(int n, const std::function<int()>& body);

}  // namespace orik::test
