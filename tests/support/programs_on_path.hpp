#pragma once
// The programs a run of the binary finds on PATH, laid out by a test so
// that one of them cannot be started: from the run's start, or from the
// moment another one runs.
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"

namespace orik::test {

// The ways a program a run needs cannot be started.
enum class Unstartable {
    missing,         // no file of its name on PATH
    not_executable,  // a file without execute bits
    process_limit,   // the user running has no process left to start it with
};
// Each way, for the rows of a table.
inline constexpr Unstartable kEveryWayToFail[] = {Unstartable::missing, Unstartable::not_executable,
                                                  Unstartable::process_limit};
// "missing", "not executable", "at the process limit".
const char* described(Unstartable how);
// The system's error the start fails with: "No such file or directory (os
// error 2)", "Permission denied (os error 13)", "Resource temporarily
// unavailable (os error 11)".
std::string start_error(Unstartable how);

// A directory that is the whole PATH of `env`'s later runs (which start
// with no process limit until unstartable() sets one), holding each program
// of `names` as a script that runs this machine's own (found on the PATH
// the test started with, which the program and its children then get),
// all of it the user's the runs start as. Process limits hold only for
// users other than root: a test that uses them runs the binary as another
// user (run_as_a_user_of_its_own).
class ProgramsOnPath {
public:
    ProgramsOnPath(CliEnv& env, std::filesystem::path dir, const std::vector<std::string>& names);
    ProgramsOnPath(const ProgramsOnPath&) = delete;
    ProgramsOnPath& operator=(const ProgramsOnPath&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // `name` cannot be started from the run's start, as `how` says; at the
    // process limit (CliEnv::limit_processes), no program can.
    void unstartable(const std::string& name, Unstartable how);
    // The same from the moment `trigger` (one of the names) runs with `word`
    // among its arguments, before it goes on as itself.
    void unstartable_after(const std::string& trigger, const std::string& word, const std::string& name,
                           Unstartable how);

private:
    void write_script(const std::string& name, const std::string& first = "");
    // Gives `path` to the user the runs start as, who may change it.
    void given(const std::filesystem::path& path) const;

    CliEnv& env_;
    std::filesystem::path dir_;
    std::string path_;  // the PATH the test started with
};

// Hands `trees` to a user of this test process's own and has `env`'s later
// runs start as that user, where this process is root: a process limit
// holds for no one else, and no other test's processes may count against
// it. False, and nothing changed, where it is not root (the rows at the
// limit are left out).
bool run_as_a_user_of_its_own(CliEnv& env, const std::vector<std::filesystem::path>& trees);

}  // namespace orik::test
