#pragma once
// An `unzip` first on a run's PATH that, once started, waits until the test
// lets it go on, then runs the real one: the test acts while the run waits.
#include "support/held_program.hpp"

namespace orik::test {

class HeldUnzip : public HeldProgram {
public:
    explicit HeldUnzip(CliEnv& env) : HeldProgram(env, "unzip") {}
};

}  // namespace orik::test
