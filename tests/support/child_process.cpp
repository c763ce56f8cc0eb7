#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/sanitizer_report.hpp"

#ifdef ORIK_SANITIZE
namespace {
bool in_forked_child = false;
}

// A forked copy of the multi-threaded test process cannot be leak-checked:
// its other threads are gone, so memory only they point to would be reported
// as leaked (and the checker warns about them on standard error, which the
// tests read). The leak check of the real program runs in the e2e tests.
extern "C" int __lsan_is_turned_off() { return in_forked_child ? 1 : 0; }
#endif

namespace orik::test {

namespace {

std::atomic<int> server_tasks{0};

// Waits until the fake registry serves no connection, or a moment has
// passed (see ServerTask).
void wait_for_server_tasks() {
    for (int i = 0; i < 200 && server_tasks.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

ServerTask::ServerTask() { ++server_tasks; }
ServerTask::~ServerTask() { --server_tasks; }

ChildRun::ChildRun(const std::function<int()>& body) {
    wait_for_server_tasks();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
#ifdef ORIK_SANITIZE
        in_forked_child = true;
#endif
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        int code = 0;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s", e.what());
            code = 99;
        }
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(fds[1]);
    err_fd_ = fds[0];
}

ChildRun::~ChildRun() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

ChildOutcome ChildRun::wait() {
    ChildOutcome outcome;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(err_fd_, buf, sizeof buf);
        if (n > 0) outcome.err.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(err_fd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    expect_no_sanitizer_report(outcome.exit_code, outcome.err);
    return outcome;
}

ChildOutcome run_in_child(const std::function<int()>& body) { return ChildRun(body).wait(); }

void left_long_ago(const std::filesystem::path& dir) {
    timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, dir.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed: " + dir.string());
}

int ended_process_id() {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) ::_exit(0);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

bool become_user(unsigned uid, unsigned gid) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

bool become_other_user() { return become_user(OTHER_USER, OTHER_USER); }

ChildOutcome run_as_other_user(const std::function<bool()>& body) {
    return run_in_child([&] { return become_other_user() && body() ? 0 : 1; });
}

ChildOutcome link_as_other_user(const std::filesystem::path& to, const std::filesystem::path& at) {
    const std::string target = to.string(), name = at.string();
    return run_as_other_user([&] { return ::symlink(target.c_str(), name.c_str()) == 0; });
}

ChildOutcome swap_for_link_as_other_user(const std::filesystem::path& dir, const std::filesystem::path& to) {
    // Paths made before the fork: the child makes system calls only.
    const std::string at = dir.string(), aside = dir.string() + ".moved", target = to.string();
    return run_as_other_user(
        [&] { return ::rename(at.c_str(), aside.c_str()) == 0 && ::symlink(target.c_str(), at.c_str()) == 0; });
}

bool process_gone(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ...": the name may hold anything, ")" too.
    std::size_t end = line.rfind(") ");
    return end != std::string::npos && line.compare(end + 2, 1, "Z") == 0;
}

}  // namespace orik::test
