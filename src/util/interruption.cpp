#include "util/interruption.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>

namespace orik {
namespace {

constexpr int kDeferredSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read and written by the handler, which may run on any thread.
std::atomic<int> recorded_signal{0};
std::atomic<pid_t> signalled_child{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

struct sigaction former_handling[std::size(kDeferredSignals)];
bool handler_installed[std::size(kDeferredSignals)];
bool scope_active = false;

void record_interruption(int sig) {
    int saved_errno = errno;
    int none = 0;
    recorded_signal.compare_exchange_strong(none, sig);
    if (pid_t c = signalled_child.load(); c > 0) ::kill(c, sig);
    errno = saved_errno;
}

void restore_signal_handling() {
    for (std::size_t i = 0; i < std::size(kDeferredSignals); ++i) {
        if (handler_installed[i]) ::sigaction(kDeferredSignals[i], &former_handling[i], nullptr);
        handler_installed[i] = false;
    }
    scope_active = false;
}

}  // namespace

Interruptible::Interruptible() {
    if (scope_active) std::terminate();
    scope_active = true;
    recorded_signal = 0;
    struct sigaction handler {};
    handler.sa_handler = record_interruption;
    sigemptyset(&handler.sa_mask);
    // Whatever the work is doing goes on; its stopping points decide.
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kDeferredSignals); ++i) {
        const int sig = kDeferredSignals[i];
        struct sigaction& former = former_handling[i];
        handler_installed[i] = ::sigaction(sig, nullptr, &former) == 0 && former.sa_handler != SIG_IGN &&
                               ::sigaction(sig, &handler, nullptr) == 0;
    }
}

Interruptible::~Interruptible() {
    // Restored first: a signal that comes after the look below ends the
    // process as it always would.
    restore_signal_handling();
    if (recorded_signal.load() != 0) end_by_signal();
}

bool Interruptible::interrupted() const { return recorded_signal.load() != 0; }

void Interruptible::stop_if_interrupted() const {
    if (interrupted()) throw Stopped{};
}

void Interruptible::end_by_signal() {
    restore_signal_handling();
    int sig = recorded_signal.load();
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
    signalled_child.store(c);
    if (int sig = recorded_signal.load(); sig != 0 && c > 0) ::kill(c, sig);
}

}  // namespace orik
