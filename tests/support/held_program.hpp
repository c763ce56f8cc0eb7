#pragma once
// A program first on a run's PATH that waits, once started, until the test
// lets it go on, and runs the real one of its name before or after that:
// the test acts while the run waits, at that moment of it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {

class HeldProgram {
public:
    // Whether the stub waits before the real program runs, or after it has
    // ended (the stub then ends with its status).
    enum class Hold { before, after };

    // Puts the stub named `name` first on the PATH of `env`'s runs.
    HeldProgram(CliEnv& env, std::string name, Hold hold = Hold::before);

    // Runs `args` and, while the stub waits, `meanwhile`; then lets the stub
    // go on. The run's result, or nothing when the stub never waited or the
    // run did not end within a minute.
    std::optional<RunResult> run(const std::vector<std::string>& args, const std::function<void()>& meanwhile) const;

    // The process id of the program that last started the stub.
    int parent_pid() const;

private:
    const CliEnv& env_;
    TempDir bin_;
    std::string waiting_;  // what the stub writes to standard error once it waits
};

}  // namespace orik::test
