#pragma once
// Command lines parsed in process, as the program parses them before it runs
// anything: a table of lines the parser refuses needs no process per line.
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"

namespace orik::test {

// `orik-wiki` followed by `words`, parsed.
std::variant<commands::Cli, commands::ParseEnd> parse_words(const std::vector<std::string>& words);

// How `orik-wiki` followed by `words` ends without a command; a failure of
// the test when the line parses into one.
commands::ParseEnd parse_ending(const std::vector<std::string>& words);

// `orik-wiki <group> <args>` ends in a usage error: status 2, nothing on
// standard output, and on standard error the usage of the group or of a verb
// below it.
void expect_usage_ending(const std::string& group, const std::vector<std::string>& args);

}  // namespace orik::test
