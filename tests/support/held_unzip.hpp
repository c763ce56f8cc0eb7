#pragma once
// An `unzip` first on a run's PATH that, once started, waits until the test
// lets it go on, then runs the real one: the test acts while the run waits.
#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {

class HeldUnzip {
public:
    // What the stub writes to standard error once it waits.
    static constexpr const char* WAITING = "unzip stub: waiting\n";

    // Puts the stub first on the PATH of `env`'s runs.
    explicit HeldUnzip(CliEnv& env);
    // Lets the stub that waits go on; it can be used again by the next run.
    void let_go() const;

private:
    TempDir bin_;
};

}  // namespace orik::test
