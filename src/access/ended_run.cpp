#include "access/ended_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/unique_fd.hpp"

namespace orik {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * kNanosecondsPerSecond + t.tv_nsec; }

// The clock tick /proc tells start times in, in nanoseconds; 0 when unknown.
std::int64_t clock_tick() {
    long per_second = ::sysconf(_SC_CLK_TCK);
    return per_second > 0 ? kNanosecondsPerSecond / per_second : 0;
}

// When the process `pid` started, in nanoseconds of the boot clock, as
// /proc tells it (to a clock tick); none when it cannot be read.
std::optional<std::int64_t> process_start(pid_t pid) {
    std::optional<std::string> stat = try_read_file(fmt::format("/proc/{}/stat", pid));
    // The name in parentheses may hold anything; the fields after it are
    // parted by single spaces, the start time the twentieth of them (the
    // 22nd of the line).
    std::size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    for (int field = 0; field < 19; ++field) {
        std::size_t space = rest.find(' ', 1);
        if (space == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(space);
    }
    rest.remove_prefix(1);
    std::int64_t ticks = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), ticks).ec != std::errc() || clock_tick() == 0)
        return std::nullopt;
    return ticks * clock_tick();
}

// Whether the process `pid` started after the entry `st` describes last
// changed (its data, or a directory's entries: a run's last step in it), by
// more than the tick a start time is told to.
bool started_after(pid_t pid, const struct stat& st) {
    std::optional<std::int64_t> start = process_start(pid);
    timespec real{}, boot{};
    if (!start || ::clock_gettime(CLOCK_REALTIME, &real) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return false;
    std::int64_t changed = nanoseconds(st.st_mtim) - (nanoseconds(real) - nanoseconds(boot));
    return *start > changed + clock_tick();
}

// No process has the id `pid` (a process of another user's counts: kill
// then fails with EPERM, not ESRCH).
bool no_process_has(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

bool run_has_ended(int entry) { return ::flock(entry, LOCK_EX | LOCK_NB) == 0; }

bool earlier_run_has_ended(int entry, pid_t writer) {
    if (::flock(entry, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    if (no_process_has(writer)) return true;
    struct stat st{};
    return ::fstat(entry, &st) == 0 && started_after(writer, st);
}

bool hold_as_running(int entry) {
    // Shared, so that each of a run's descriptors of it may hold it.
    if (::flock(entry, LOCK_SH | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    // Taken and removed before the lock was: no longer anyone's.
    struct stat st{};
    return ::fstat(entry, &st) != 0 || st.st_nlink > 0;
}

void hold_until_exit(int entry) {
    // Never closed: the descriptors a run keeps so are few, one for each
    // entry it leaves in place.
    static std::mutex guard;
    static std::vector<UniqueFd> held;
    UniqueFd kept(::fcntl(entry, F_DUPFD_CLOEXEC, 3));
    if (!kept || !hold_as_running(kept.get())) return;
    std::lock_guard<std::mutex> hold(guard);
    held.push_back(std::move(kept));
}

}  // namespace orik
