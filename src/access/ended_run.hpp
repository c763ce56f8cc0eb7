#pragma once
// Whether the run that made a leftover has ended: the one judgement every
// entry a killed run may leave (a private directory, a temporary copy, a
// partial archive, a stage of an earlier version's form) is taken back by.
#include <sys/types.h>

namespace orik {

// Whether the run that made the entry open as `entry` (a file or a
// directory) has ended. A run holds a lock on what it makes from the moment
// the entry has a name for as long as the run lives (hold_as_running), so
// one whose lock nobody holds has ended, whatever the process id in its
// name says: an id that no process has here may be a live run's in another
// process-id namespace (a container sharing the home), and one that a
// process has may have come round again. Where the lock cannot tell (an
// O_PATH descriptor, a file system that keeps no locks), nothing is taken
// for ended. The lock is this process's from then on, for as long as
// `entry` stays open, so that no other run takes the entry too.
bool run_has_ended(int entry);

// For a directory of the form an earlier version gave its stages, which
// held no lock: whether the run `writer` that left it has ended, told by its
// process id (no process has it, or the one that has it started after the
// entry last changed). Sound only where no run that may still work there can
// be in another process-id namespace: in a prefix whose install lock the
// caller holds, which every version's runs take.
bool earlier_run_has_ended(int entry, pid_t writer);

// Takes a lock on the entry open as `entry` for as long as it stays open, as
// a run does on what it makes: run_has_ended then tells that it goes on.
// False where another run took the entry for an ended run's meanwhile (it
// holds the entry's lock, or has removed it): the entry is then not this
// run's to use. True where the file system keeps no locks.
bool hold_as_running(int entry);

// The same until the process exits, `entry` being closed or not: for an
// entry the run leaves in place, which a later run takes back once this one
// has ended (a partial archive kept).
void hold_until_exit(int entry);

}  // namespace orik
