/*
 * Gives runs a PATH of one directory, holding a script for each named program that passes its
 * arguments on to the machine's real one. A program can then be made unstartable at once, or
 * midway through a run, when another script on the PATH is started with a given word. The process
 * limit goes through the environment object or prlimit, the other two ways through the script file
 * itself.
 */
#include "support/programs_on_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "support/tree_owner.hpp"
#include "support/written_file.hpp"
#include "util/error.hpp"

namespace orik::test {
namespace fs = std::filesystem;

const char* described(Unstartable how) {
    switch (how) {
        case Unstartable::missing: return "missing";
        case Unstartable::not_executable: return "not executable";
        case Unstartable::process_limit: return "at the process limit";
    }
    return "";
}

// The system's text for the error that starting a program meets in each case: no such file, no
// execute permission, or no further process allowed.
std::string start_error(Unstartable how) {
    switch (how) {
        case Unstartable::missing: return os_error(ENOENT);
        case Unstartable::not_executable: return os_error(EACCES);
        case Unstartable::process_limit: return os_error(EAGAIN);
    }
    return "";
}

namespace {

// The shell command that leaves `name` in `dir` unstartable as `how` says,
// run by a child of the binary: at the process limit, its parent's.
std::string making_unstartable(const fs::path& dir, const std::string& name, Unstartable how) {
    switch (how) {
        case Unstartable::missing: return fmt::format("rm -f '{}'", (dir / name).string());
        case Unstartable::not_executable: return fmt::format("chmod 644 '{}'", (dir / name).string());
        // $PPID is the process that started the script. Soft and hard limit both become 1, so that
        // process cannot raise it again without privilege.
        case Unstartable::process_limit: return "/usr/bin/prlimit --pid \"$PPID\" --nproc=1:1";
    }
    return "";
}

}  // namespace

ProgramsOnPath::ProgramsOnPath(CliEnv& env, fs::path dir, const std::vector<std::string>& names)
    : env_(env), dir_(std::move(dir)) {
    const char* path = std::getenv("PATH");
    // Set before the scripts are written, since each has this PATH in its text.
    path_ = path ? path : "/usr/bin:/bin";
    fs::create_directories(dir_);
    given(dir_);
    for (const std::string& name : names) write_script(name);
    env_.set("PATH", dir_.string());
    env_.limit_processes(CliEnv::ProcessLimit::none);
}

// `first` stands between the PATH line and the exec, so it has to end with its own newline. The
// exec then finds the real program, as the script's directory is no longer on the PATH.
void ProgramsOnPath::write_script(const std::string& name, const std::string& first) {
    const fs::path script = dir_ / name;
    // Run on this machine's PATH from the first line on: what `first` does
    // is found there too.
    write_file_atomic(script, fmt::format("#!/bin/sh\nPATH='{}'\n{}exec {} \"$@\"\n", path_, first, name));
    if (::chmod(script.c_str(), 0755) != 0) throw std::runtime_error("chmod " + script.string());
    given(script);
}

// The run's user has to own the directory and scripts for a trigger to delete or chmod one of
// them. The user is read at the time of the call, so it has to be set before this object is built.
void ProgramsOnPath::given(const fs::path& path) const {
    if (const std::optional<RunAs>& who = env_.running_as())
        if (::lchown(path.c_str(), who->uid, who->gid) != 0) throw std::runtime_error("chown " + path.string());
}

void ProgramsOnPath::unstartable(const std::string& name, Unstartable how) {
    switch (how) {
        case Unstartable::missing: fs::remove(dir_ / name); break;
        case Unstartable::not_executable: fs::permissions(dir_ / name, fs::perms(0644)); break;
        case Unstartable::process_limit: env_.limit_processes(CliEnv::ProcessLimit::from_the_start); break;
    }
}

void ProgramsOnPath::unstartable_after(const std::string& trigger, const std::string& word, const std::string& name,
                                       Unstartable how) {
    // Spaces around both the arguments and the word make it match whole: add matches in "add x"
    // but not in "address x". The trigger still runs its real program afterwards.
    write_script(trigger, fmt::format("case \" $* \" in *' {} '*) {};; esac\n", word,
                                      making_unstartable(dir_, name, how)));
    if (how == Unstartable::process_limit) env_.limit_processes(CliEnv::ProcessLimit::set_by_a_child);
}

// The kernel counts processes per user and exempts a privileged root from the limit, hence an id
// of its own: pid 12345 gives 20000 + 2345 = 22345. Without root nothing is changed and the result
// is false.
bool run_as_a_user_of_its_own(CliEnv& env, const std::vector<fs::path>& trees) {
    if (::geteuid() != 0) return false;
    // Numeric ids need no account; those of the people the other tests
    // play lie below.
    const unsigned uid = 20000 + static_cast<unsigned>(::getpid()) % 10000;
    for (const fs::path& tree : trees)
        if (!give_tree(tree, uid, uid)) throw std::runtime_error("cannot give " + tree.string());
    env.run_as(RunAs{uid, uid, {}});
    return true;
}

}  // namespace orik::test
