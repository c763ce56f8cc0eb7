#include "support/advised_command.hpp"

#include <sys/wait.h>

#include <cstdlib>

#include "support/cli_runner.hpp"

namespace orik::test {

int run_advised(const std::string& message, const std::string& start) {
    std::size_t from = message.find("`" + start);
    if (from == std::string::npos) return -1;
    std::size_t to = message.find('`', from + 1);
    if (to == std::string::npos) return -1;
    std::string command = message.substr(from + 1, to - from - 1);
    if (command.rfind("sudo ", 0) == 0) command.erase(0, 5);
    for (std::size_t at = command.find(" orik-wiki "); at != std::string::npos; at = command.find(" orik-wiki ", at))
        command.replace(at + 1, 9, binary_path());
    // What it prints is no part of the test's own output.
    int status = std::system((command + " >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orik::test
