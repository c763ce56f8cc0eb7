#include "util/interruption.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>

namespace orik {
namespace {

constexpr int kDeferred[] = {SIGINT, SIGTERM};

// Read and written by the handler, which may run on any thread.
std::atomic<int> recorded{0};
std::atomic<pid_t> child{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

struct sigaction former[std::size(kDeferred)];
bool caught[std::size(kDeferred)];
bool active = false;

extern "C" void record_interruption(int sig) {
    int saved_errno = errno;
    int none = 0;
    recorded.compare_exchange_strong(none, sig);
    if (pid_t c = child.load(); c > 0) ::kill(c, sig);
    errno = saved_errno;
}

void restore_handling() {
    for (std::size_t i = 0; i < std::size(kDeferred); ++i)
        if (caught[i]) ::sigaction(kDeferred[i], &former[i], nullptr), caught[i] = false;
    active = false;
}

}  // namespace

Interruptible::Interruptible() {
    if (active) std::terminate();
    active = true;
    recorded = 0;
    struct sigaction handler {};
    handler.sa_handler = record_interruption;
    sigemptyset(&handler.sa_mask);
    // Whatever the work is doing goes on; its stopping points decide.
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kDeferred); ++i) {
        caught[i] = false;
        if (::sigaction(kDeferred[i], nullptr, &former[i]) != 0 || former[i].sa_handler == SIG_IGN) continue;
        caught[i] = ::sigaction(kDeferred[i], &handler, nullptr) == 0;
    }
}

Interruptible::~Interruptible() {
    // Restored first: a signal that comes after the look below ends the
    // process as it always would.
    restore_handling();
    if (recorded.load() != 0) end_by_signal();
}

void Interruptible::stop_if_interrupted() const {
    if (recorded.load() != 0) throw Stopped{};
}

void Interruptible::end_by_signal() {
    restore_handling();
    int sig = recorded.load();
    // Ended as the signal would have ended it, had it not waited.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void pass_interruptions_to(pid_t c) {
    child.store(c);
    if (int sig = recorded.load(); sig != 0 && c > 0) ::kill(c, sig);
}

}  // namespace orik
