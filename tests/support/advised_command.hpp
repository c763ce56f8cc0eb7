#pragma once
// Following the advice a refusal gives, as the user it is meant for would:
// the command it quotes, run for real.
#include <string>

namespace orik::test {

// Runs, through the shell, the first command quoted in `message` (between
// backquotes) that starts with `start` ("sudo chown", say); a leading "sudo "
// is dropped, the test running as root already, and the word "orik-wiki"
// stands for the binary under test. Its exit status, or -1 when the message
// quotes no such command.
int run_advised(const std::string& message, const std::string& start = "sudo chown");

}  // namespace orik::test
