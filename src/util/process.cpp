/*
 * Starts a child program with posix_spawn, gathers its output and reports how it ended.
 * run_process prepares redirections, signal setup, arguments and environment, tries a path
 * remembered by ProgramPaths before the ordinary PATH search, then drains the pipes and reaps the
 * child. The order matters: the pipes are read and closed before the wait, since a child blocked
 * on a full pipe would not exit. The remembered paths outlive a call and are shared between
 * threads, so a mutex guards them. exit_status_text turns the filled result into words.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/error.hpp"

extern char** environ;

namespace orik {
namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    void open_pipe() {
        // Close-on-exec keeps both ends out of programs started meanwhile by other threads; a
        // stray copy of the write end would hold back the end of file that collect_output waits
        // for.
        if (::pipe2(fd, O_CLOEXEC) != 0) throw Error(os_error(errno));
    }
    void close_all() {
        // Setting each closed descriptor to -1 makes a second call harmless and lets callers close
        // one end early.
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

// The returned pointers lead into `storage`, which must stay alive and unchanged until the spawn.
// A name in both `extra` and `removed` ends up set, because the overrides are added after the
// filtering; of duplicates in `extra`, the first wins.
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
    // Pointers are taken only once `storage` has stopped growing, since a reallocation would move
    // the short strings' bytes.
    for (auto& s : storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    return envp;
}

// Where a bare program name is found on PATH, remembered per name and PATH
// value: a search at every start first fails in each directory before the
// program's own, for every archive an install unpacks. Only absolute PATH
// directories are searched here; a relative one depends on the child's working
// directory, so such a PATH is left to posix_spawnp.
class ProgramPaths {
public:
    std::optional<std::string> find(const std::string& name) {
        const char* path_var = std::getenv("PATH");
        // A name with a slash is a path already and is not looked up on PATH.
        if (!path_var || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
        std::lock_guard lock(mutex_);
        auto key = std::make_pair(name, std::string(path_var));
        if (auto it = found_.find(key); it != found_.end()) return it->second;
        std::optional<std::string> program = search(name, key.second);
        // Only hits are remembered, so a program installed later is still found.
        if (program) found_.emplace(std::move(key), *program);
        return program;
    }

    // A remembered program that failed to start is searched again next time.
    void forget(const std::string& name) {
        std::lock_guard lock(mutex_);
        const char* path_var = std::getenv("PATH");
        if (path_var) found_.erase(std::make_pair(name, std::string(path_var)));
    }

private:
    static std::optional<std::string> search(const std::string& name, std::string_view path_var) {
        for (std::size_t start = 0; start <= path_var.size();) {
            std::size_t end = path_var.find(':', start);
            if (end == std::string_view::npos) end = path_var.size();
            std::string_view dir = path_var.substr(start, end - start);
            // An empty entry means the working directory, so it counts as relative. With
            // "/usr/bin:bin:/opt/bin", a hit in /usr/bin is returned, but otherwise the search
            // gives up at "bin" rather than skip ahead to /opt/bin and change the PATH order.
            if (dir.empty() || dir.front() != '/') return std::nullopt;
            std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + name;
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> found_;
};

ProgramPaths& program_paths() {
    static ProgramPaths paths;
    return paths;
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
            // A hangup without data also lands here: read then returns 0 and the stream is dropped
            // below.
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                std::string& kept = fds[i].fd == out_fd ? result.out : result.err;
                kept.append(buf, static_cast<std::size_t>(n));
                // The limit holds for each stream by itself and is checked after appending, so the
                // kept text can pass it by up to one buffer. Exactly `limit` bytes do not count as
                // over.
                if (limit != 0 && kept.size() > limit) {
                    result.output_over_limit = true;
                    return;
                }
                ++i;
            } else {
                // End of file or a read error ends this stream. The next entry slides into slot i,
                // so i stays.
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

void wait_for_exit(pid_t pid, ProcessResult& result) {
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

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw Error("no program given");
    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        ~Cleanup() { posix_spawn_file_actions_destroy(a); }
    } cleanup{&actions};

    if (options.capture_stdout) {
        out.open_pipe();
        // The duplicate made by dup2 does not carry close-on-exec, so it survives into the program
        // while the original pipe ends vanish.
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    }
    if (options.capture_stderr) {
        err.open_pipe();
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
    }
    if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    // The child starts with default signal dispositions, whatever ours are.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, unlike a caught one, so SIGPIPE is reset by
    // name. The empty mask likewise keeps signals blocked in this thread from staying blocked in
    // the child.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    const bool own_env = !options.env.empty() || !options.unset_env.empty();
    std::vector<char*> envp = own_env ? make_envp(options.env, options.unset_env, env_storage) : std::vector<char*>{};
    char** env = own_env ? envp.data() : environ;

    pid_t pid = -1;
    // Nonzero from the start, so that the general spawn below runs when no remembered path was
    // tried as well as when one failed.
    int rc = -1;
    std::optional<std::string> program = options.search_path ? program_paths().find(argv[0]) : std::nullopt;
    if (program) {
        rc = posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), env);
        if (rc != 0) program_paths().forget(argv[0]);
    }
    if (rc != 0)
        rc = options.search_path ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                                 : posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends before reading, or the pipes would never report their
    // end.
    if (out.fd[1] >= 0) ::close(out.fd[1]), out.fd[1] = -1;
    if (err.fd[1] >= 0) ::close(err.fd[1]), err.fd[1] = -1;
    if (rc != 0) {
        out.close_all();
        err.close_all();
        // posix_spawn returns its error number instead of setting errno.
        throw Error(os_error(rc));
    }

    ProcessResult result;
    collect_output(out.fd[0], err.fd[0], options.max_output, result);
    // After an output limit the child may still be writing. Closing the read ends makes its next
    // write fail or raise SIGPIPE instead of blocking, which would leave the wait below hanging.
    out.close_all();
    err.close_all();
    wait_for_exit(pid, result);
    return result;
}

std::string exit_status_text(const ProcessResult& result) {
    if (result.exited) return fmt::format("exit status: {}", result.code);
    const char* name = signal_name(result.signal);
    // Signal 9 gives "signal: 9 (SIGKILL)"; a number without an entry in the table, such as a
    // real-time signal, is shown bare.
    std::string text = fmt::format("signal: {}{}", result.signal, name ? fmt::format(" ({})", name) : "");
    if (result.core_dumped) text += " (core dumped)";
    return text;
}

}  // namespace orik
