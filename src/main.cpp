// Process entry: one invocation, one command, one exit status.
#include <curl/curl.h>

#include <csignal>
#include <string>
#include <vector>

#include "startup.hpp"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_DFL);
    // Before any thread starts: the usage report runs beside the command, and
    // libcurl's global set-up must not race with a first request.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::string program = argc > 0 ? argv[0] : "orik-wiki";
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    orik::startup::run(program, std::move(words));
}
