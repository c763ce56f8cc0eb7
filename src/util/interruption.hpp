#pragma once
// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a kill, a closed terminal) turned, for
// one piece of work, from "end now" into "end once the work has unwound":
// what the work made is removed by its own destructors, and then the process
// still ends by the signal it was sent, so the shell sees 130, 143 or 129 and
// no report of success is written.
#include <sys/types.h>

#include <utility>

namespace orik {

class Interruptible {
public:
    // Thrown at a stopping point; run_interruptible catches it.
    struct Stopped {};

    // Catches those signals (one left ignored by whoever started this
    // process, as nohup does, stays ignored): a handler only records the
    // first and passes it on to the child being waited for. One scope at a
    // time.
    Interruptible();
    // Puts the former handling back; when a signal was recorded, ends the
    // process by it and does not return.
    ~Interruptible();
    Interruptible(const Interruptible&) = delete;
    Interruptible& operator=(const Interruptible&) = delete;

    // Whether a signal has been recorded: for work that cannot throw where it
    // looks (a callback of a C library) and stops at its next point.
    bool interrupted() const;
    // A point where the work may stop: throws Stopped when a signal has been
    // recorded.
    void stop_if_interrupted() const;

    // Puts the former handling back and ends the process by the recorded
    // signal.
    [[noreturn]] void end_by_signal();
};

// Runs `work(scope)` in a scope: when it stops at a point, its stack unwinds
// (its destructors run) and the process ends by the signal.
template <typename Work>
decltype(auto) run_interruptible(Work&& work) {
    Interruptible scope;
    try {
        return std::forward<Work>(work)(static_cast<const Interruptible&>(scope));
    } catch (const Interruptible::Stopped&) {
        scope.end_by_signal();
    }
}

// The child a recorded signal is passed on to (0: none); run_process names
// each child it waits for. When a signal came before the child was named, it
// is passed on at once.
void pass_interruptions_to(pid_t child);

}  // namespace orik
