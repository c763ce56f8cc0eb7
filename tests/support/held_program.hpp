#pragma once
// A program first on a run's PATH (tar, bash, sudo) that, the first time in
// a run it is started with the first argument given, tells the test it has
// started and waits until the test lets it go on, and runs the real one
// before or after that: the test acts at that moment, as another user would.
// Every other start of it goes straight through to the real program.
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

    // Puts the stub of `program` first on the PATH of `env`'s runs; it holds
    // when its first argument is `first_arg`, or on its first start when
    // `first_arg` is empty.
    HeldProgram(CliEnv& env, const std::string& program, const std::string& first_arg = "",
                Hold hold = Hold::before);
    HeldProgram(CliEnv& env, const std::string& program, Hold hold) : HeldProgram(env, program, "", hold) {}

    // Puts another program, `script`, on the same PATH.
    void add(const std::string& program, const std::string& script) const;

    // Runs `args` and, while the stub waits, `meanwhile`; then lets the stub
    // go on. The run's result, or nothing when the stub never waited or the
    // run did not end within a minute.
    std::optional<RunResult> run(const std::vector<std::string>& args, const std::function<void()>& meanwhile) const;

    // The process id of the program that started the stub that waited last.
    int parent_pid() const;

private:
    const CliEnv& env_;
    TempDir bin_;
};

}  // namespace orik::test
