// Process entry: one invocation, one command, one exit status.
#include <curl/curl.h>
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup.hpp"

namespace {

// A standard stream the starting process left closed would be taken by the
// first file this one opens (the install lock, a state file), and the answer,
// a warning or a child's input would go to that file. Each closed one gets
// /dev/null, in order, so each lands on its own number. Without /dev/null
// there is nowhere safe to write even why, so the run ends at once.
void fill_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) std::_Exit(EXIT_FAILURE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: libcurl's set-up may.
    fill_closed_standard_streams();
    std::signal(SIGPIPE, SIG_DFL);
    // Before any thread starts: the usage report runs beside the command, and
    // libcurl's global set-up must not race with a first request.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::string program = argc > 0 ? argv[0] : "orik-wiki";
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    orik::startup::run(program, std::move(words));
}
