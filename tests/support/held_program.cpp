/*
 * Builds an sh stub that shadows one program on a run's PATH and holds it while the test acts. The
 * two sides meet through fifos in a temporary directory: the stub writes its parent's pid to a
 * file, writes a line to ready and blocks reading go; run() polls ready, calls the callback and
 * then writes go. The stub's mkdir of held succeeds once, so run() has to remove that directory
 * before each run.
 */
#include "support/held_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "access/unique_fd.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace fs = std::filesystem;
namespace {

// `text` quoted for sh.
std::string quoted(const std::string& text) {
    // A single quote closes the quoting, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;

}  // namespace

HeldProgram::HeldProgram(CliEnv& env, const std::string& program, const std::string& first_arg, Hold hold)
    : env_(env) {
    // The run may have dropped to another user: the way here, and the
    // fifos whatever the umask, are open to all.
    for (const char* fifo : {"ready", "go"}) {
        if (::mkfifo((bin_ / fifo).c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
        fs::permissions(bin_ / fifo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
    fs::permissions(bin_.path(), fs::perms::all);
    const char* path = std::getenv("PATH");
    const std::string real_path = path ? path : "/usr/bin:/bin";
    // An empty first_arg gives the condition true, so the first start holds whatever its arguments
    // are.
    const std::string when = first_arg.empty() ? "true" : fmt::format("[ \"$1\" = {} ]", quoted(first_arg));
    // Holds once a run: a mark left in the stub's directory lets later starts through.
    const std::string wait = fmt::format("if {} && mkdir {} 2>/dev/null; then\n"
                                         "  printf '%s\\n' \"$PPID\" > {}\n"
                                         "  printf 'w\\n' > {}\n"
                                         "  read go < {}\n"
                                         "fi\n",
                                         when, quoted((bin_ / "held").string()), quoted((bin_ / "ppid").string()),
                                         quoted((bin_ / "ready").string()), quoted((bin_ / "go").string()));
    // The real program is looked up on the PATH without the stub's directory, or the stub would
    // start itself again. Holding before, exec hands it the stub's process; holding after, the
    // shell has to outlive it.
    const std::string real = fmt::format("PATH={} {}{} \"$@\"\n", quoted(real_path),
                                         hold == Hold::before ? "exec " : "", quoted(program));
    // The status is saved straight after the real program ends, since the commands of the wait
    // would overwrite $?.
    const std::string script = hold == Hold::before ? wait + real : real + "status=$?\n" + wait + "exit $status\n";
    fs::permissions(bin_.write(program, "#!/bin/sh\n" + script), kRunnable);
    env.set("PATH", bin_.path().string() + ":" + real_path);
}

void HeldProgram::add(const std::string& program, const std::string& script) const {
    fs::permissions(bin_.write(program, script), kRunnable);
}

std::optional<RunResult> HeldProgram::run(const std::vector<std::string>& args,
                                          const std::function<void()>& meanwhile) const {
    fs::remove(bin_ / "held");
    // Opened before the run starts, so that the stub's own open for writing finds a reader;
    // O_NONBLOCK keeps this open from waiting for a writer.
    UniqueFd ready(::open((bin_ / "ready").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!ready) throw std::runtime_error("cannot open the stub's fifo");
    RunningCli running = env_.start(args);
    pollfd pfd{ready.get(), POLLIN, 0};
    // A run that never reaches the hold costs the full minute here, even when it ended long
    // before.
    if (::poll(&pfd, 1, 60000) <= 0) {
        running.wait_within(std::chrono::seconds(60));
        return std::nullopt;
    }
    meanwhile();
    // This open blocks until the stub has opened go for reading, which it does just after writing
    // to ready.
    UniqueFd go(::open((bin_ / "go").c_str(), O_WRONLY | O_CLOEXEC));
    if (!go || ::write(go.get(), "go\n", 3) != 3) throw std::runtime_error("the stub was not told to go on");
    go.reset();
    return running.wait_within(std::chrono::seconds(60));
}

// The pid is on disk before ready is written, so the callback given to run() can already ask for
// it.
int HeldProgram::parent_pid() const { return std::stoi(read_file(bin_ / "ppid")); }

}  // namespace orik::test
