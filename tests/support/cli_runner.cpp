/*
 * Starts programs in an environment the test controls and collects their output and exit status.
 * CliEnv holds the variables, user, limits and directory of a run, and its spawn turns them into
 * one posix_spawn call. run_program feeds standard input and waits for the end, while start hands
 * the process to a RunningCli. That object keeps what it has read so far, so output seen while
 * waiting for a text is still part of the final result.
 */
#include "support/cli_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/sanitizer_report.hpp"

extern char** environ;

namespace orik::test {

std::string binary_path() { return ORIK_BINARY; }

namespace {

// Standard input goes to children that may exit without reading it; the
// write must then fail with EPIPE instead of killing the test process.
// Children get the default back before they start.
[[maybe_unused]] const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

Json RunResult::out_json() const { return parse_or_discarded(out); }
Json RunResult::err_json() const { return parse_or_discarded(err); }

CliEnv::CliEnv() {
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string name = entry.substr(0, eq);
        // Settings of whoever runs the tests must not reach the program, so these are left out of
        // the copy. The home variables are set below to the temporary directory instead.
        if (name.rfind("ORIK", 0) == 0 || name == "DO_NOT_TRACK" || name == "HOME" || name == "XDG_CONFIG_HOME")
            continue;
        env_[name] = entry.substr(eq + 1);
    }
    env_["HOME"] = home_.path().string();
    env_["XDG_CONFIG_HOME"] = (home_.path() / ".config").string();
    env_["ORIK_RAVU_NO_TELEMETRY"] = "1";
}

std::filesystem::path CliEnv::config_path() const { return home_.path() / ".config" / "orik-wiki" / "config.json"; }

void CliEnv::write_config(const std::string& text) const {
    std::filesystem::create_directories(config_path().parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file is complete when
    // this returns.
    std::ofstream(config_path(), std::ios::binary) << text;
}

// A missing file reads as an empty string, not as an error.
std::string CliEnv::read_config() const {
    std::ifstream in(config_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void CliEnv::share_config_dir() const {
    namespace fs = std::filesystem;
    const fs::path dir = config_path().parent_path();
    fs::create_directories(dir);
    // Goes from the configuration directory up to the home directory, that one included: another
    // user needs the execute bit on each to get through.
    for (fs::path at = dir; at != home().parent_path(); at = at.parent_path())
        fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Must follow the loop, which has just given this same directory the narrower mode.
    fs::permissions(dir, fs::perms::all);
}

RunResult CliEnv::run(const std::vector<std::string>& args, const std::string& stdin_data) const {
    return run_program(binary_path(), args, stdin_data);
}

int CliEnv::spawn(const std::string& program, const std::vector<std::string>& args, int in_fd, int out_fd,
                    int err_fd) const {
    // A copy, so an option added for this run does not stay in the CliEnv.
    std::map<std::string, std::string> env = env_;
#ifdef ORIK_SANITIZE
    // At the process limit the leak check at exit cannot start the thread
    // it examines the program from, and ends the run with the sanitizer's
    // status in place of the program's own: such runs go without it (the
    // same paths run unlimited elsewhere with it). A later option overrides
    // an earlier one, so whatever else the test's environment asked stays.
    if (process_limit_ != ProcessLimit::none) {
        std::string& options = env["ASAN_OPTIONS"];
        options += options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    }
#endif
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    // The pointers are taken only once env_strings is complete: a later push_back could move the
    // strings and leave them dangling. The same holds for argv below.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // unshare makes the namespace the accounts are seen in, the shell sets
    // the umask, prlimit the process limit, setpriv the user; each execs, so
    // the process id is the program's own.
    std::vector<std::string> argv_strings;
    if (accounts_) argv_strings = accounts_->command_prefix();
    const bool limited_from_the_start = process_limit_ == ProcessLimit::from_the_start;
    if (run_as_ || umask_ || limited_from_the_start) {
        // With umask 022 and user and group 1000, no accounts, limit or groups, the words are
        // /bin/sh -c 'umask 0022 && exec "$@"' sh /usr/bin/setpriv --reuid=1000 --regid=1000
        // --clear-groups -- and then the program.
        argv_strings.insert(argv_strings.end(),
                            {"/bin/sh", "-c",
                             umask_ ? fmt::format("umask {:04o} && exec \"$@\"", *umask_) : std::string("exec \"$@\""),
                             "sh"});
        // Set by root before setpriv, which starts the program with the
        // right to reach it however deep it lies; the limit holds once the
        // user's own.
        if (limited_from_the_start) argv_strings.insert(argv_strings.end(), {"/usr/bin/prlimit", "--nproc=1:1", "--"});
        if (run_as_) {
            argv_strings.insert(argv_strings.end(), {"/usr/bin/setpriv", fmt::format("--reuid={}", run_as_->uid),
                                                     fmt::format("--regid={}", run_as_->gid)});
            // With no groups named, the caller's supplementary groups are dropped explicitly, or
            // root's would stay with the new user.
            argv_strings.push_back(run_as_->groups.empty() ? std::string("--clear-groups")
                                                           : fmt::format("--groups={}", fmt::join(run_as_->groups, ",")));
            argv_strings.push_back("--");
        }
    }
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string cwd = (cwd_ ? *cwd_ : home_.path()).string();

    // Spawned rather than forked: a fork copies the page tables of this
    // whole process (large under the sanitizers) for every run, and each
    // page either side writes to until the exec is then copied again.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Frees both objects on every way out, including the exceptions thrown by `add` and by a
    // failed start.
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attr;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attr);
        }
    } cleanup{&actions, &attr};
    // These functions return the error number and do not set errno.
    auto add = [](int rc) {
        if (rc != 0) throw std::runtime_error(std::string("spawn set-up: ") + std::strerror(rc));
    };
    // A negative in_fd means empty input. The copies made by dup2 lack the close-on-exec flag of
    // the pipe ends, so the program keeps 0, 1 and 2 but not the originals.
    if (in_fd < 0) add(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
    else add(posix_spawn_file_actions_adddup2(&actions, in_fd, 0));
    add(posix_spawn_file_actions_adddup2(&actions, out_fd, 1));
    add(posix_spawn_file_actions_adddup2(&actions, err_fd, 2));
    // Comes after the duplications because actions run in order: closing 0, 1 or 2 earlier would
    // be undone by them.
    if (closed_fd_) add(posix_spawn_file_actions_addclose(&actions, *closed_fd_));
    add(posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str()));
    // As a shell starts a command in the foreground, whatever the runner of
    // the tests ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    add(posix_spawnattr_setsigdefault(&attr, &defaults));
    // Without this flag the set of signals above would be ignored.
    add(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF));

    pid_t pid = -1;
    // No PATH search is made, so argv[0] has to be a path. With a wrapper in front, only the
    // wrapper's own start is checked here; a missing program then shows in the exit status.
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

RunResult CliEnv::run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::string& stdin_data) const {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t pid = spawn(program, args, in[0], out[1], err[1]);
    // The child has its own copies of these ends. An output end left open here would keep the
    // reads below from ever seeing the end of the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    std::size_t written = 0;
    int in_fd = in[1];
    // Closing at once lets a program that reads its input see the end immediately.
    if (stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    std::vector<pollfd> fds = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_reads = 2;
    char buf[65536];
    while (open_reads > 0 || in_fd >= 0) {
        std::vector<pollfd> set;
        for (auto& f : fds)
            if (f.fd >= 0) set.push_back({f.fd, POLLIN, 0});
        if (in_fd >= 0) set.push_back({in_fd, POLLOUT, 0});
        if (poll(set.data(), set.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : set) {
            // A hang-up or error counts too, not just readiness: the read or write that follows
            // then reports the end or the failure.
            if (!p.revents) continue;
            if (p.fd == in_fd) {
                ssize_t n = write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A program that exits without reading makes the write fail with EPIPE; the rest
                // of the input is dropped and its output is still collected.
                if (n < 0 || written == stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n > 0) {
                (p.fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // An entry of -1 is left out of the next poll set. An interrupted read does not
                // come here, so its descriptor is tried again.
                for (auto& f : fds)
                    if (f.fd == p.fd) f.fd = -1;
                close(p.fd);
                --open_reads;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is given as a shell gives it: SIGKILL, 9, becomes 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    expect_no_sanitizer_report(result.status, result.err);
    return result;
}

// stdin_fd stays the caller's to close, and a negative one gives the program /dev/null.
RunningCli CliEnv::start(const std::vector<std::string>& args, int stdin_fd) const {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t pid = spawn(binary_path(), args, stdin_fd, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    // The reading ends now belong to the RunningCli, which closes them.
    return RunningCli(pid, out[0], err[0]);
}

RunningCli::RunningCli(int pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}

RunningCli::RunningCli(RunningCli&& o) noexcept
    : pid_(o.pid_),
      out_fd_(o.out_fd_),
      err_fd_(o.err_fd_),
      out_so_far_(std::move(o.out_so_far_)),
      err_so_far_(std::move(o.err_so_far_)),
      done_(o.done_) {
    // The source is marked done so that its destructor neither kills the process nor closes
    // descriptors that now belong to this object.
    o.pid_ = -1;
    o.out_fd_ = o.err_fd_ = -1;
    o.done_ = true;
}

RunningCli::~RunningCli() {
    // The check on the id matters: kill with 0 or -1 would signal a whole group of processes, or
    // all it may reach.
    if (done_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Not read to their end: a program the run started may hold them open.
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0) close(fd);
    // Reaps the killed process so that no zombie is left, retrying when a signal interrupts the
    // wait.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool RunningCli::wait_for_err(const std::string& text) {
    char buf[4096];
    // Searches everything read so far, since the text may be split between two reads. Text that
    // arrived in an earlier call therefore counts at once.
    while (err_so_far_.find(text) == std::string::npos) {
        ssize_t n = read(err_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Standard error ended before the text came; what was read is kept for the final result.
        if (n <= 0) return false;
        err_so_far_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

void RunningCli::kill(int signal) const { ::kill(pid_, signal); }

// Reads both streams until they end and appends to `into`. False means the deadline passed first,
// with whatever had arrived already appended and the streams still open.
bool RunningCli::read_output(RunResult& into, std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buf[65536];
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        int timeout = -1;
        if (deadline) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            // The time left is cut to whole milliseconds, so 0.4 ms counts as over. A negative
            // value must not reach poll, which would take it as no limit.
            if (left.count() <= 0) return false;
            timeout = static_cast<int>(left.count());
        }
        std::vector<pollfd> fds;
        for (int fd : {out_fd_, err_fd_})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& p : fds) {
            if (!p.revents) continue;
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n > 0) {
                (p.fd == out_fd_ ? into.out : into.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Setting the member to -1 takes the stream out of the next poll and, once both
                // are, ends the loop.
                close(p.fd);
                (p.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
            }
        }
    }
    return true;
}

std::optional<RunResult> RunningCli::wait_within(std::chrono::seconds bound) {
    RunResult partial;
    bool ended = read_output(partial, std::chrono::steady_clock::now() + bound);
    // Kept even when the time ran out, so a later call continues from here and loses nothing.
    out_so_far_ += partial.out;
    err_so_far_ += partial.err;
    if (!ended) return std::nullopt;
    return wait();
}

RunResult RunningCli::wait() {
    RunResult result;
    // What was read earlier goes in first, so the rest is appended in the order it was written.
    result.out = std::move(out_so_far_);
    result.err = std::move(err_so_far_);
    read_output(result, std::nullopt);
    int status = 0;
    waitpid(pid_, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // From here the destructor does nothing: the process is reaped and its id may already belong
    // to another one.
    done_ = true;
    out_fd_ = err_fd_ = -1;
    expect_no_sanitizer_report(result.status, result.err);
    return result;
}

}  // namespace orik::test
