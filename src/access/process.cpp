#include "access/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sched.h>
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
#include <utility>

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
        if (::pipe2(fd, O_CLOEXEC) != 0) throw_errno(errno);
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

// Where execvp would look for the program, in its order, worked out before
// the child starts: it may make nothing but system calls.
std::vector<std::string> exec_candidates(const std::string& name) {
    if (name.find('/') != std::string::npos) return {name};
    const char* path_var = std::getenv("PATH");
    std::vector<std::string> candidates;
    for (std::string_view dir : path_dirs(path_var ? path_var : "/bin:/usr/bin"))
        candidates.push_back(dir.empty() ? name : std::string(dir) + "/" + name);
    return candidates;
}

// Code run by a child of start_child, on a stack of its own and in this
// process's memory while the thread that started it waits: only system
// calls, nothing that takes a lock or allocates, and nothing the sanitizers
// would add (they keep state of their own for this thread, which the child
// would change).
#define ORIK_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// In the child, before exec: marks every descriptor past the standard
// streams close-on-exec, so the program gets none of this process's,
// whatever another thread opened meanwhile. A kernel before 5.11 cannot mark
// a range (ENOSYS, or EINVAL for the flag); then each number below the limit
// on open files is marked in turn. The system error, or 0.
ORIK_CHILD_CODE int close_inherited_on_exec() {
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return 0;
    if (errno != ENOSYS && errno != EINVAL) return errno;
    rlimit open_files{};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) != 0) return errno;
    for (rlim_t fd = STDERR_FILENO + 1; fd < std::min<rlim_t>(open_files.rlim_cur, INT_MAX); ++fd)
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return 0;
}

// In the child: `from` under the number `to`, kept across exec (dup2 onto
// its own number would leave close-on-exec set). The system error, or 0.
ORIK_CHILD_CODE int keep_at(int from, int to) {
    if (from != to) return ::dup2(from, to) < 0 ? errno : 0;
    int flags = ::fcntl(to, F_GETFD);
    return flags < 0 || ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) != 0 ? errno : 0;
}

// What a child needs, laid out before it starts; it shares this memory
// until it becomes the program.
struct ChildStart {
    const ProcessOptions* options = nullptr;
    char* const* args = nullptr;
    char* const* env = nullptr;
    int out_fd = -1;  // write ends of the capture pipes, -1: inherited
    int err_fd = -1;
    const std::vector<const char*>* programs = nullptr;
    pid_t parent = -1;
    std::size_t trying = 0;  // where in `programs` the child last tried
    int error = 0;           // the child's errno when it became none of them
};

// The child's side of start_child.
ORIK_CHILD_CODE int become_program(void* arg) {
    ChildStart& c = *static_cast<ChildStart*>(arg);
    const ProcessOptions& options = *c.options;
    // The parent may have died before the request took hold.
    if (options.ends_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != c.parent))
        ::_exit(127);
    int err = 0;
    if (c.out_fd >= 0) err = keep_at(c.out_fd, STDOUT_FILENO);
    if (!err && c.err_fd >= 0) err = keep_at(c.err_fd, STDERR_FILENO);
    if (!err && options.stdout_to_stderr) err = keep_at(STDERR_FILENO, STDOUT_FILENO);
    if (!err && options.null_stdin) {
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0) err = errno;
        if (null_fd > STDIN_FILENO) ::close(null_fd);
    }
    if (!err && options.cwd_fd >= 0 && ::fchdir(options.cwd_fd) != 0) err = errno;
    if (!err) err = close_inherited_on_exec();
    if (!err && options.pass_fd >= 0) err = keep_at(options.pass_fd, options.pass_fd);
    if (!err) {
        // The program starts with default dispositions and nothing blocked,
        // whatever this process set; the handler table is the child's own
        // copy, so the parent keeps its handlers.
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
        for (c.trying = 0; c.trying < c.programs->size(); ++c.trying) {
            ::execve((*c.programs)[c.trying], c.args, c.env);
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

// The child is started by hand, the way posix_spawn starts its own (which
// cannot ask for the parent-death signal): sharing this process's memory on
// a stack of its own, with the thread that starts it waiting until it has
// become the program (or failed to). A fork would copy the page tables of
// all this process holds and make every page it writes afterwards fault for
// a copy, for a child that keeps none of it. The system error when it
// cannot become the program.
pid_t start_child(const std::vector<std::string>& argv, ChildStart& child) {
    // The program found on PATH before is tried first; the search follows
    // in case it has gone since.
    std::optional<std::string> found = find_program(argv[0]);
    std::vector<std::string> candidates = exec_candidates(argv[0]);
    std::vector<const char*> programs;
    if (found) programs.push_back(found->c_str());
    for (const auto& c : candidates) programs.push_back(c.c_str());
    child.programs = &programs;
    child.parent = ::getpid();

    constexpr std::size_t kStack = 64 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throw_errno(errno);
    // No handler of ours may run in the child before it is the program.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::clone(become_program, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kStack);
    if (pid < 0) throw_errno(clone_error);
    if (found && (child.error != 0 || child.trying != 0)) forget_program(argv[0]);
    if (child.error != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw_errno(child.error);
    }
    return pid;
}

}  // namespace

CannotStart::CannotStart(std::string program, int errnum)
    : Error(Error::system(errnum).context(fmt::format("cannot start {}", program))), program_(std::move(program)) {}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw Error("no program given");
    Pipe out, err;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    const bool own_env = !options.env.empty() || !options.unset_env.empty();
    std::vector<char*> envp = own_env ? make_envp(options.env, options.unset_env, env_storage) : std::vector<char*>{};
    ChildStart child;
    child.options = &options;
    child.args = args.data();
    child.env = own_env ? envp.data() : environ;

    pid_t pid = -1;
    try {
        // The standard streams may be replaced in the child.
        if (options.pass_fd >= 0 && options.pass_fd <= STDERR_FILENO) throw_errno(EBADF);
        if (options.capture_stdout) out.open_pipe();
        if (options.capture_stderr) err.open_pipe();
        child.out_fd = out.fd[1];
        child.err_fd = err.fd[1];
        pid = start_child(argv, child);
    } catch (const Error& e) {
        out.close_all();
        err.close_all();
        throw CannotStart(argv[0], e.system_errno());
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
