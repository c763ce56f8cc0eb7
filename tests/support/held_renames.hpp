#pragma once
// Renames into one directory held at the moment a forked child makes them:
// each waits while the test acts there, as another user would at that very
// moment, and then goes on as it was. Optionally, exchanging two entries
// fails as it does on a file system without that call. A seccomp filter on
// the calling thread; the test's part runs in a thread of its own, which no
// hold stops.
#include <functional>

namespace orik::test {

struct RenameHold {
    int into = -1;                    // the open directory whose renames wait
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

}  // namespace orik::test
