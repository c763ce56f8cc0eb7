#include "support/held_renames.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace orik::test {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif

// Where the filter reads the low half of a call's argument `i` (the
// machines above are little-endian).
constexpr unsigned arg_low(unsigned i) { return offsetof(seccomp_data, args) + i * sizeof(__u64); }

// Answers each held call once the test has acted: it goes on as it was made.
void serve(int listener, const std::function<void()>& meanwhile) {
    for (;;) {
        seccomp_notif call{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            if (errno == EINTR) continue;
            return;
        }
        meanwhile();
        seccomp_notif_resp answer{};
        answer.id = call.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
}

}  // namespace

bool hold_renames(const RenameHold& hold) {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    // Every rename of the thread, where they are all held: renameat too,
    // which the C library uses where the machine has it.
    std::vector<unsigned> calls = {__NR_renameat2};
#ifdef __NR_renameat
    if (hold.into == kEveryRename) calls.push_back(__NR_renameat);
#endif
    for (std::size_t i = 0; i < calls.size(); ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], static_cast<unsigned char>(calls.size() - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    if (hold.refuse_exchange) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(4)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL));
    }
    if (hold.into != kEveryRename) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(2)));
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(hold.into), 0, 1));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};

    // Started before the filter is laid: a thread made later would be held too.
    std::promise<int> listening;
    std::thread server([meanwhile = hold.meanwhile, listener = listening.get_future()]() mutable {
        int fd = listener.get();
        if (fd >= 0) serve(fd, meanwhile);
    });
    server.detach();
    int listener = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        listener = static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    listening.set_value(listener);
    return listener >= 0;
}

ChildOutcome run_killed_at_rename(int n, const std::function<int()>& body) {
    return run_in_child([&] {
        // The verb's envelope is not the test's to read.
        int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0) return 2;
        auto seen = std::make_shared<std::atomic<int>>(0);
        if (!hold_renames({kEveryRename, [seen, n] {
                               if (++*seen == n) ::_exit(kKilledAtRename);
                           }}))
            return 3;
        return body();
    });
}

bool renames_can_be_held() {
    static const bool can = [] {
        return run_in_child([] {
                   int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                   return dir >= 0 && hold_renames({dir, [] {}}) ? 0 : 1;
               }).exit_code == 0;
    }();
    return can;
}

}  // namespace orik::test
