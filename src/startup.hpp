#pragma once
#include <string>
#include <vector>

namespace orik::startup {

// Expands aliases, answers help, decides JSON mode, parses, runs the command
// beside the usage report, and ends the process with the command's status.
[[noreturn]] void run(const std::string& program, std::vector<std::string> words);

}  // namespace orik::startup
