#pragma once
// Runs a piece of test code in a forked child, for behaviour that is
// process-wide (a lock held until exit, resource limits) and must not leak
// into the test runner itself.
#include <filesystem>
#include <functional>
#include <string>

namespace orik::test {

struct ChildOutcome {
    int exit_code = -1;  // -1 when the child did not exit normally
    std::string err;     // everything the child wrote to standard error
};

// Marks a connection the fake registry serves on one of its threads for as
// long as it lives. A fork waits a little for none to be: the child keeps
// only the forking thread, and a lock another thread held at that moment
// (an allocator's, the sanitizers' own among them) stays held in the child
// for good, hanging the first call that takes it. A connection the program
// just ended is then wound up before the fork; one a program the test holds
// in place keeps open is only waited out briefly, its thread idle.
class ServerTask {
public:
    ServerTask();
    ~ServerTask();
    ServerTask(const ServerTask&) = delete;
    ServerTask& operator=(const ServerTask&) = delete;
};

// Forks; the child runs `body` with standard error captured and exits with its
// result (an escaping exception prints its message and exits with 99).
ChildOutcome run_in_child(const std::function<int()>& body);

// The same child left running while the test goes on; wait() collects it.
// Dropped uncollected, it is killed and reaped.
class ChildRun {
public:
    explicit ChildRun(const std::function<int()>& body);
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;
    ChildOutcome wait();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int err_fd_ = -1;
};

// The id of a process that has ended (forked, exited and reaped): what a
// writer killed long ago leaves in the names of its files.
int ended_process_id();

// Sets the time the directory `dir` last changed an hour back, as a run
// killed long ago left it: a process started since is not that run, even
// with its process id.
void left_long_ago(const std::filesystem::path& dir);

// The user and group that a test run as root takes for another user's.
constexpr unsigned OTHER_USER = 65534;
// In a forked child: becomes the user `uid` with the group `gid`, in no
// other group. False when it cannot (not root).
bool become_user(unsigned uid, unsigned gid);
// The same for OTHER_USER.
bool become_other_user();
// Runs `body` in a child as OTHER_USER: exit code 0 when it could become that
// user and `body` gave true.
ChildOutcome run_as_other_user(const std::function<bool()>& body);
// As OTHER_USER, lays a link to `to` at `at`.
ChildOutcome link_as_other_user(const std::filesystem::path& to, const std::filesystem::path& at);
// As OTHER_USER, renames `dir` aside to "<dir>.moved" and lays a link to
// `to` at its name.
ChildOutcome swap_for_link_as_other_user(const std::filesystem::path& dir, const std::filesystem::path& to);

// Whether no process runs under this id: none has it, or only what is left of
// one that ended until its parent collects it (an orphan's new parent may
// never do so).
bool process_gone(int pid);

}  // namespace orik::test
