#pragma once
// An `unzip` first on a run's PATH that, once started, waits until the test
// lets it go on, then runs the real one: the test acts while the run waits.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {

class HeldUnzip {
public:
    // Puts the stub first on the PATH of `env`'s runs.
    explicit HeldUnzip(CliEnv& env);

    // Runs `args` and, while the stub waits, `meanwhile`; then lets the stub
    // go on. The run's result, or nothing when the stub never waited or the
    // run did not end within a minute.
    std::optional<RunResult> run(const std::vector<std::string>& args, const std::function<void()>& meanwhile) const;

private:
    const CliEnv& env_;
    TempDir bin_;
};

}  // namespace orik::test
