#include "support/held_unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orik::test {
namespace fs = std::filesystem;

HeldUnzip::HeldUnzip(CliEnv& env) {
    const fs::path go = bin_ / "go";
    if (::mkfifo(go.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Waits, with the way to go on already open, then runs the real unzip.
    fs::path stub = bin_.write("unzip", "#!/bin/sh\nexec 3<>\"$GO\"\nprintf 'unzip stub: waiting\\n' >&2\n"
                                        "read go <&3\nexec 3<&-\nPATH=\"$REAL_PATH\" exec unzip \"$@\"\n");
    fs::permissions(stub, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env.set("PATH", bin_.path().string() + ":" + (path ? path : ""));
    env.set("REAL_PATH", path ? path : "");
    env.set("GO", go.string());
}

void HeldUnzip::let_go() const {
    int to_stub = ::open((bin_ / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (to_stub < 0) throw std::runtime_error("no stub waits");
    bool sent = ::write(to_stub, "go\n", 3) == 3;
    ::close(to_stub);
    if (!sent) throw std::runtime_error("the stub was not told to go on");
}

}  // namespace orik::test
