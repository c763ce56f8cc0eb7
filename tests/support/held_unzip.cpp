/*
 * Shadows unzip with a stub that announces on standard error that it waits and then blocks on a
 * fifo. run() looks for that announcement in the run's output, calls the callback and writes the
 * line that releases the stub. The text the stub prints and WAITING have to stay the same.
 */
#include "support/held_unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace orik::test {
namespace fs = std::filesystem;
namespace {

// What the stub writes to standard error once it waits.
constexpr const char* WAITING = "unzip stub: waiting\n";

}  // namespace

HeldUnzip::HeldUnzip(CliEnv& env) : env_(env) {
    const fs::path go = bin_ / "go";
    if (::mkfifo(go.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Waits, with the way to go on already open, then runs the real unzip.
    fs::path stub = bin_.write("unzip", "#!/bin/sh\nexec 3<>\"$GO\"\nprintf 'unzip stub: waiting\\n' >&2\n"
                                        "read go <&3\nexec 3<&-\nPATH=\"$REAL_PATH\" exec unzip \"$@\"\n");
    fs::permissions(stub, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env.set("PATH", bin_.path().string() + ":" + (path ? path : ""));
    // The stub finds the real unzip through REAL_PATH; on its own PATH it would find itself.
    env.set("REAL_PATH", path ? path : "");
    env.set("GO", go.string());
}

std::optional<RunResult> HeldUnzip::run(const std::vector<std::string>& args,
                                        const std::function<void()>& meanwhile) const {
    RunningCli running = env_.start(args);
    if (!running.wait_for_err(WAITING)) return std::nullopt;
    meanwhile();
    // With O_NONBLOCK the open fails at once if nobody reads the fifo. A waiting stub opened it
    // before its announcement.
    int to_stub = ::open((bin_ / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (to_stub < 0) throw std::runtime_error("no stub waits");
    bool sent = ::write(to_stub, "go\n", 3) == 3;
    ::close(to_stub);
    if (!sent) throw std::runtime_error("the stub was not told to go on");
    return running.wait_within(std::chrono::seconds(60));
}

}  // namespace orik::test
