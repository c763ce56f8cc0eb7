#include "support/advised_command.hpp"

#include <sys/wait.h>

#include <cstdlib>

namespace orik::test {

int run_advised(const std::string& message, const std::string& start) {
    std::size_t from = message.find("`" + start);
    if (from == std::string::npos) return -1;
    std::size_t to = message.find('`', from + 1);
    if (to == std::string::npos) return -1;
    std::string command = message.substr(from + 1, to - from - 1);
    if (command.rfind("sudo ", 0) == 0) command.erase(0, 5);
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orik::test
