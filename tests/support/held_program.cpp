#include "support/held_program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "util/fs.hpp"

namespace orik::test {
namespace fs = std::filesystem;
namespace {

// `text` quoted for sh.
std::string sh_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

HeldProgram::HeldProgram(CliEnv& env, std::string name, Hold hold)
    : env_(env), waiting_(name + " stub: waiting\n") {
    const fs::path go = bin_ / "go";
    if (::mkfifo(go.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    const char* path = std::getenv("PATH");
    const std::string real = "PATH=" + sh_quoted(path ? path : "") + (hold == Hold::before ? " exec " : " ") + name +
                             " \"$@\"";
    // The way to go on is opened before the stub says it waits.
    const std::string wait = "exec 3<>" + sh_quoted(go.string()) + "\nprintf '%s stub: waiting\\n' " + sh_quoted(name) +
                             " >&2\nread go <&3\nexec 3<&-\n";
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$PPID\" > " + sh_quoted((bin_ / "ppid").string()) + "\n";
    if (hold == Hold::before) script += wait + real + "\n";
    else script += real + "\nstatus=$?\n" + wait + "exit $status\n";
    fs::path stub = bin_.write(name, script);
    fs::permissions(stub, fs::perms::owner_all);
    env.set("PATH", bin_.path().string() + ":" + (path ? path : ""));
}

std::optional<RunResult> HeldProgram::run(const std::vector<std::string>& args,
                                          const std::function<void()>& meanwhile) const {
    RunningCli running = env_.start(args);
    if (!running.wait_for_err(waiting_)) return std::nullopt;
    meanwhile();
    int to_stub = ::open((bin_ / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (to_stub < 0) throw std::runtime_error("no stub waits");
    bool sent = ::write(to_stub, "go\n", 3) == 3;
    ::close(to_stub);
    if (!sent) throw std::runtime_error("the stub was not told to go on");
    return running.wait_within(std::chrono::seconds(60));
}

int HeldProgram::parent_pid() const { return std::stoi(read_file(bin_ / "ppid")); }

}  // namespace orik::test
