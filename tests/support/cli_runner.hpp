#pragma once
// Runs the real orik-wiki binary with a private HOME and configuration
// directory and a cleaned environment.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/account_entries.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace orik::test {

struct RunResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;

    Json out_json() const;
    Json err_json() const;
};

// A run of the binary that the test waits for later (to hold it at a point,
// signal it, or run another process beside it).
class RunningCli {
public:
    RunningCli(int pid, int out_fd, int err_fd);
    RunningCli(RunningCli&& other) noexcept;
    RunningCli& operator=(RunningCli&&) = delete;
    ~RunningCli();

    int pid() const { return pid_; }
    // Reads standard error until it holds `text` (false at end of output).
    bool wait_for_err(const std::string& text);
    void kill(int signal) const;
    // Reads the rest of the output and waits for the process.
    RunResult wait();
    // The same, unless the output is still open after `bound` (the run, or a
    // program it started that holds its output, goes on): then nothing, and
    // the run is left as it is.
    std::optional<RunResult> wait_within(std::chrono::seconds bound);

private:
    // Reads the output until both streams end (true) or the deadline passes.
    bool read_output(RunResult& into, std::optional<std::chrono::steady_clock::time_point> deadline);

    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_so_far_;
    std::string err_so_far_;
    bool done_ = false;
};

// A user a run as root starts the binary as (see CliEnv::run_as): numeric
// ids only, so no account needs to exist.
struct RunAs {
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;  // supplementary groups; none when empty
};

// The ids the shared-machine tests give their people: the user whose home
// and prefix it is, a team mate, and the owner of a container's bind-mounted
// home; and the group the team shares.
constexpr unsigned THE_USER = 2000;
constexpr unsigned TEAM_MATE = 2001;
constexpr unsigned MOUNT_OWNER = 1000;
constexpr unsigned TEAM_GROUP = 3000;

class CliEnv {
public:
    CliEnv();

    // Environment of the child; ORIK_*, ORIKPKG_* and DO_NOT_TRACK are cleared,
    // the usage report is off unless a test unsets ORIK_RAVU_NO_TELEMETRY.
    void set(const std::string& name, const std::string& value) { env_[name] = value; }
    void unset(const std::string& name) { env_.erase(name); }
    // Points the client at a registry (ORIK_RAVU_REGISTRY).
    void use_registry(const std::string& url) { set("ORIK_RAVU_REGISTRY", url); }

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path config_path() const;
    void write_config(const std::string& text) const;
    std::string read_config() const;
    // Makes the configuration's directory one any user may make entries in
    // (mode 0777), and the directories from the home one down to it ones
    // others may pass through.
    void share_config_dir() const;

    // Working directory of the child (default: the temporary home).
    void set_cwd(std::filesystem::path dir) { cwd_ = std::move(dir); }
    // Starts the child with this standard stream (0, 1 or 2) closed, as a
    // careless parent may; nothing reads or feeds it then.
    void close_in_child(int fd) { closed_fd_ = fd; }
    // Later runs start as this user (a test running as root only), or as
    // the test's own user again with nullopt; and under this umask.
    void run_as(std::optional<RunAs> who) { run_as_ = std::move(who); }
    const std::optional<RunAs>& running_as() const { return run_as_; }
    void set_umask(std::optional<mode_t> mask) { umask_ = mask; }
    // Whether later runs meet a process limit (RLIMIT_NPROC) of one process
    // to the user running, their own: run as a user other than root
    // (run_as) who runs nothing else meanwhile, they can then start no
    // program.
    enum class ProcessLimit {
        none,
        from_the_start,  // set before the binary starts
        set_by_a_child,  // set on the binary by a program it starts (prlimit --pid)
    };
    void limit_processes(ProcessLimit how) { process_limit_ = how; }
    // Later runs see these account entries (a test running as root only;
    // they must outlive the runs), or the machine's again with nullptr.
    void use_accounts(const AccountEntries* accounts) { accounts_ = accounts; }

    RunResult run(const std::vector<std::string>& args, const std::string& stdin_data = "") const;
    // Starts the binary and returns at once; standard input is empty, or
    // `stdin_fd` (a pipe whose other end the test holds, say).
    RunningCli start(const std::vector<std::string>& args, int stdin_fd = -1) const;
    // Runs another program (a copy of the binary, say) in the same environment.
    RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_data = "") const;

private:
    // Forks and execs `program` in this environment with the given standard
    // streams (-1 for standard input: /dev/null).
    int spawn(const std::string& program, const std::vector<std::string>& args, int in_fd, int out_fd,
              int err_fd) const;

    TempDir home_;
    std::map<std::string, std::string> env_;
    std::optional<std::filesystem::path> cwd_;
    std::optional<int> closed_fd_;
    std::optional<RunAs> run_as_;
    std::optional<mode_t> umask_;
    ProcessLimit process_limit_ = ProcessLimit::none;
    const AccountEntries* accounts_ = nullptr;
};

// The built orik-wiki binary.
std::string binary_path();

}  // namespace orik::test
