#pragma once
// Whether the run that made a leftover has ended: the one judgement every
// entry a killed run may leave (a private directory, a temporary copy, a
// partial archive, a stage of an earlier version's form) is taken back by.
#include <sys/types.h>

namespace orik {

// Whether the run that made the entry open as `entry` (a file or a
// directory, whose name carries the process id `writer`) has ended. A run
// holds a lock on what it makes while it works in it or writes it, so one
// whose lock is held goes on, whatever its process id says. Where none is
// held (the run ended, had not yet locked it, or was of a version or on a
// file system that keeps none), the process id tells: no process has it,
// or the one that has it started after the entry last changed, so it was
// given that id since (a container's next run often is). The process id
// alone would take a live run's entry in another process-id namespace for
// an ended one's, and keep an ended run's for ever once its id came round
// again. The lock is this process's from then on, for as long as `entry`
// stays open, so that no other run takes the entry too. An `entry` that
// cannot be locked (an O_PATH descriptor) is told by the process id alone.
bool run_has_ended(int entry, pid_t writer);

// Takes a lock on the entry open as `entry` for as long as it stays open,
// as a run does on what it makes: run_has_ended then tells that it goes on.
void hold_as_running(int entry);

}  // namespace orik
