#include "access/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "access/program_paths.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"

extern char** environ;

namespace orik {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    void open_pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) throw Error(os_error(errno));
    }
    void close_all() {
        for (int& f : fd)
            if (f >= 0) ::close(f), f = -1;
    }
};

const char* signal_name(int sig) {
    static const std::map<int, const char*> names = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
        {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
        {SIGTTOU, "SIGTTOU"}, {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
        {SIGPWR, "SIGPWR"},   {SIGSYS, "SIGSYS"},
    };
    auto it = names.find(sig);
    return it == names.end() ? nullptr : it->second;
}

std::vector<char*> make_envp(const std::vector<std::pair<std::string, std::string>>& extra,
                             const std::vector<std::string>& removed, std::vector<std::string>& storage) {
    std::map<std::string, std::string> overrides(extra.begin(), extra.end());
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        if (overrides.count(name) || std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
        storage.push_back(std::move(entry));
    }
    for (const auto& [k, v] : overrides) storage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    return envp;
}

// Reads both capture pipes (-1: not captured) until each reaches its end,
// taking whichever has data so a child filling one cannot stall on the other,
// or until one stream passes `limit` (0: none).
void collect_output(int out_fd, int err_fd, std::size_t limit, ProcessResult& result) {
    std::vector<pollfd> fds;
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    char buf[65536];
    while (!fds.empty()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                std::string& kept = fds[i].fd == out_fd ? result.out : result.err;
                kept.append(buf, static_cast<std::size_t>(n));
                if (limit != 0 && kept.size() > limit) {
                    result.output_over_limit = true;
                    return;
                }
                ++i;
            } else {
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

// Waits for the child to end without freeing its id, stops passing signals
// on to it (a later one must never reach a process given the same id), then
// collects its status.
void wait_for_exit(pid_t pid, ProcessResult& result) {
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) throw Error(os_error(errno));
    }
    pass_interruptions_to(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Error(os_error(errno));
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.core_dumped = WCOREDUMP(status);
    }
}

// What both ways of starting a child need, made before it starts.
struct ChildLaunch {
    std::vector<char*> args;
    char** env = nullptr;
    int out_fd = -1;  // write ends of the capture pipes, -1: inherited
    int err_fd = -1;
};

pid_t spawn_child(const std::vector<std::string>& argv, const ProcessOptions& options, ChildLaunch& launch) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        ~Cleanup() { posix_spawn_file_actions_destroy(a); }
    } cleanup{&actions};
    // A lost action would start the child with what it must not have.
    auto add = [](int rc) {
        if (rc != 0) throw Error(os_error(rc));
    };
    if (launch.out_fd >= 0) add(posix_spawn_file_actions_adddup2(&actions, launch.out_fd, STDOUT_FILENO));
    if (launch.err_fd >= 0) add(posix_spawn_file_actions_adddup2(&actions, launch.err_fd, STDERR_FILENO));
    if (options.stdout_to_stderr) add(posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO));
    if (options.null_stdin) add(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (options.cwd) add(posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str()));
    if (options.cwd_fd >= 0) add(posix_spawn_file_actions_addfchdir_np(&actions, options.cwd_fd));
    // Past the standard streams the program gets pass_fd alone: everything
    // else, close-on-exec or not, is closed in the child once the actions
    // above have used what they name. glibc fails a close action only for a
    // number beyond the limit, not for one nothing holds, so the numbers
    // below pass_fd go one by one; onto its own number, pass_fd only loses
    // close-on-exec.
    int close_from = STDERR_FILENO + 1;
    if (options.pass_fd >= 0) {
        for (int fd = close_from; fd < options.pass_fd; ++fd) add(posix_spawn_file_actions_addclose(&actions, fd));
        add(posix_spawn_file_actions_adddup2(&actions, options.pass_fd, options.pass_fd));
        close_from = options.pass_fd + 1;
    }
    add(posix_spawn_file_actions_addclosefrom_np(&actions, close_from));

    // The child starts with default signal dispositions, whatever ours are.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = -1;
    std::optional<std::string> program = options.search_path ? find_program(argv[0]) : std::nullopt;
    if (program) {
        rc = posix_spawn(&pid, program->c_str(), &actions, &attr, launch.args.data(), launch.env);
        if (rc != 0) forget_program(argv[0]);
    }
    if (rc != 0)
        rc = options.search_path
                 ? posix_spawnp(&pid, launch.args[0], &actions, &attr, launch.args.data(), launch.env)
                 : posix_spawn(&pid, launch.args[0], &actions, &attr, launch.args.data(), launch.env);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error(os_error(rc));
    return pid;
}

// Where execvp would look for the program, in its order, worked out before
// the child starts: it may make nothing but system calls.
std::vector<std::string> exec_candidates(const std::string& name, bool search_path) {
    if (!search_path || name.find('/') != std::string::npos) return {name};
    const char* path_var = std::getenv("PATH");
    std::vector<std::string> candidates;
    for (std::string_view dir : path_dirs(path_var ? path_var : "/bin:/usr/bin"))
        candidates.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    return candidates;
}

// Code run by a child of start_dying_with_parent, on a stack of its own and
// in this process's memory while the thread that started it waits: only
// system calls, nothing that takes a lock or allocates, and nothing the
// sanitizers would add (they keep state of their own for this thread, which
// the child would change).
#define ORIK_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// In the child, before exec: marks every descriptor past the standard
// streams close-on-exec, so the program gets none of this process's,
// whatever another thread opened meanwhile. A kernel before 5.11 cannot mark
// a range (ENOSYS, or EINVAL for the flag); then each number below the limit
// on open files is marked in turn. Only system calls, as in the rest of the
// child. The system error, or 0.
ORIK_CHILD_CODE int close_inherited_on_exec() {
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL) return errno;
    rlimit open_files{};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0) return errno;
    for (rlim_t fd = STDERR_FILENO + 1; fd < std::min<rlim_t>(open_files.rlim_cur, INT_MAX); ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return 0;
}

// What a child started by start_dying_with_parent needs, laid out before it
// starts; it shares this memory until it becomes the program.
struct DyingChild {
    const ProcessOptions* options = nullptr;
    const ChildLaunch* launch = nullptr;
    const std::vector<const char*>* programs = nullptr;
    const char* cwd = nullptr;
    pid_t parent = -1;
    int error = 0;  // the child's errno when it cannot become the program
};

// The child's side of start_dying_with_parent.
ORIK_CHILD_CODE int become_program(void* arg) {
    DyingChild& c = *static_cast<DyingChild*>(arg);
    const ProcessOptions& options = *c.options;
    // The parent may have died before the request took hold.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != c.parent) ::_exit(127);
    int err = 0;
    if (c.launch->out_fd >= 0 && ::dup2(c.launch->out_fd, STDOUT_FILENO) < 0) err = errno;
    if (c.launch->err_fd >= 0 && ::dup2(c.launch->err_fd, STDERR_FILENO) < 0) err = errno;
    if (options.stdout_to_stderr && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) err = errno;
    if (!err && options.null_stdin) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0) err = errno;
        if (null_fd > STDIN_FILENO) ::close(null_fd);
    }
    if (!err && c.cwd && ::chdir(c.cwd) != 0) err = errno;
    if (!err && options.cwd_fd >= 0 && ::fchdir(options.cwd_fd) != 0) err = errno;
    if (!err) err = close_inherited_on_exec();
    if (!err && options.pass_fd >= 0) {
        int flags = ::fcntl(options.pass_fd, F_GETFD);
        if (flags < 0 || ::fcntl(options.pass_fd, F_SETFD, flags & ~FD_CLOEXEC) != 0) err = errno;
    }
    if (!err) {
        // The handler table is the child's own copy: the parent keeps its
        // handlers.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL &&
                (current.sa_handler != SIG_IGN || sig == SIGPIPE))
                ::sigaction(sig, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        err = ENOENT;
        for (const char* program : *c.programs) {
            ::execve(program, c.launch->args.data(), c.launch->env);
            if (errno == EACCES) err = EACCES;
            else if (errno != ENOENT && errno != ENOTDIR) {
                err = errno;
                break;
            }
        }
    }
    c.error = err;
    ::_exit(127);
}

// posix_spawn cannot ask for the parent-death signal, so this child is
// started by hand, the way posix_spawn starts its own: sharing this
// process's memory on a stack of its own, with the thread that starts it
// waiting until it has become the program (or failed to). A fork would copy
// the page tables of all this process holds and make every page it writes
// afterwards fault for a copy, for a child that keeps none of it.
pid_t start_dying_with_parent(const std::vector<std::string>& argv, const ProcessOptions& options,
                              const ChildLaunch& launch) {
    std::vector<std::string> candidates = exec_candidates(argv[0], options.search_path);
    std::vector<const char*> programs;
    for (const auto& c : candidates) programs.push_back(c.c_str());
    DyingChild child;
    child.options = &options;
    child.launch = &launch;
    child.programs = &programs;
    child.cwd = options.cwd ? options.cwd->c_str() : nullptr;
    child.parent = ::getpid();

    constexpr std::size_t kStack = 64 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throw Error(os_error(errno));
    // No handler of ours may run in the child before it is the program.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::clone(become_program, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kStack);
    if (pid < 0) throw Error(os_error(clone_error));
    if (child.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw Error(os_error(child.error));
    }
    return pid;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw Error("no program given");
    // The standard streams may be replaced in the child.
    if (options.pass_fd >= 0 && options.pass_fd <= STDERR_FILENO) throw Error(os_error(EBADF));
    Pipe out, err;
    if (options.capture_stdout) out.open_pipe();
    if (options.capture_stderr) err.open_pipe();
    ChildLaunch launch;
    launch.out_fd = out.fd[1];
    launch.err_fd = err.fd[1];
    for (const auto& a : argv) launch.args.push_back(const_cast<char*>(a.c_str()));
    launch.args.push_back(nullptr);
    std::vector<std::string> env_storage;
    const bool own_env = !options.env.empty() || !options.unset_env.empty();
    std::vector<char*> envp = own_env ? make_envp(options.env, options.unset_env, env_storage) : std::vector<char*>{};
    launch.env = own_env ? envp.data() : environ;

    pid_t pid = -1;
    try {
        pid = options.ends_with_parent ? start_dying_with_parent(argv, options, launch)
                                       : spawn_child(argv, options, launch);
    } catch (const Error&) {
        out.close_all();
        err.close_all();
        throw;
    }
    pass_interruptions_to(pid);
    if (out.fd[1] >= 0) ::close(out.fd[1]), out.fd[1] = -1;
    if (err.fd[1] >= 0) ::close(err.fd[1]), err.fd[1] = -1;

    ProcessResult result;
    collect_output(out.fd[0], err.fd[0], options.max_output, result);
    out.close_all();
    err.close_all();
    wait_for_exit(pid, result);
    return result;
}

std::string exit_status_text(const ProcessResult& result) {
    if (result.exited) return fmt::format("exit status: {}", result.code);
    const char* name = signal_name(result.signal);
    std::string text = fmt::format("signal: {}{}", result.signal, name ? fmt::format(" ({})", name) : "");
    if (result.core_dumped) text += " (core dumped)";
    return text;
}

}  // namespace orik
