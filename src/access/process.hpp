#pragma once
// Child processes, started and waited for one at a time. A child starts
// with the three standard streams (this process's, or what the options put
// there) and the one descriptor it is given (pass_fd), nothing else: none of
// this process's connections, the transfer library's own descriptors, or
// what another thread opens meanwhile, close-on-exec or not. A package's
// script or an archive program can neither read nor write them.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace orik {

struct ProcessOptions {
    // The child's working directory, given as an open directory (-1: this
    // process's): no name changed meanwhile moves where it works.
    int cwd_fd = -1;
    // An open descriptor above the standard streams that the child keeps
    // under the same number, though opened close-on-exec (-1: none): a
    // program given "/proc/self/fd/<n>" reads exactly that file.
    int pass_fd = -1;
    bool capture_stdout = false;   // otherwise inherited
    // The child's standard output goes where its standard error goes, as
    // it is written (not with capture_stdout): for a program whose output
    // is for a person while this process's own output is for a program.
    bool stdout_to_stderr = false;
    bool capture_stderr = false;   // otherwise inherited
    bool null_stdin = false;       // otherwise inherited
    // Extra variables set in the child on top of the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Variables removed from the child's environment.
    std::vector<std::string> unset_env;
    // Most bytes kept of each captured stream (0: no limit). A child that
    // writes more loses both pipes: they are closed, so it sees a broken pipe
    // instead of being read without end, and the result says so.
    std::size_t max_output = 0;
    // The child is killed (SIGKILL) when the thread that started it ends,
    // however this process ends: a program writing where this process cleans
    // up must not go on after it.
    bool ends_with_parent = false;
};

struct ProcessResult {
    bool exited = false;       // ended through exit(), not a signal
    int code = -1;             // exit code when `exited`
    int signal = 0;            // terminating signal otherwise
    bool core_dumped = false;
    std::string out;           // captured standard output
    std::string err;           // captured standard error
    bool output_over_limit = false;  // a stream passed max_output; both captures are partial

    bool success() const { return exited && code == 0; }
};

// A program that could not be started: which, and the system's reason,
// its number kept as Error::system keeps it. Its text names both ("cannot
// start tar: No such file or directory (os error 2)") for a caller with no
// words of its own for the failure; one that has them words it from
// program() and reason().
class CannotStart : public Error {
public:
    CannotStart(std::string program, int errnum);
    const std::string& program() const { return program_; }
    // The system's error alone: "No such file or directory (os error 2)".
    Error reason() const { return Error::system(system_errno()); }

private:
    std::string program_;
};

// Starts argv[0] (looked up on PATH when it has no slash) with the
// arguments and waits for it. Fails with CannotStart when the program
// cannot be started (missing, not executable, no process left to the
// user); otherwise only when the wait itself fails. A signal that an
// Interruptible scope records meanwhile is passed on to it.
// [starts a program]
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status_text(const ProcessResult& result);

}  // namespace orik
