#pragma once
// A package's scripts (install, postinstall, uninstall): found below the
// module directory a verb holds and run as what was found.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "access/process.hpp"
#include "access/refusal.hpp"
#include "access/unique_fd.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::change {

// A package script found below a module directory, to be run through the
// descriptor it was found as.
struct Script {
    enum Found { found, missing, escapes, not_a_file, not_own, others_write } outcome = missing;
    UniqueFd fd;           // when found
    std::string relative;  // its path below the module, as it was opened
    uid_t owner = 0;       // the file's, when one was opened
    mode_t mode = 0;       // likewise
};
// The script at `relative` below the module directory open as `module`:
// found only as a regular file of the user running that no one else may
// write (others_may_write: what they may write is theirs to fill, whoever
// owns it), reached through no link that leads out of the module.
Script open_script(int module, const std::string& relative);
// Why the script `script` is not one to run, where it is not found, told
// of it as `shown`: "{shown} belongs to bob (uid 2001), and a script runs
// only as a file of yours"; one others may write says who and why, with the
// command that takes that away. Nothing where it is found.
std::optional<orik::Refusal> why_not_run(const Script& script, const std::filesystem::path& shown);
// Why bash, working in the module directory open as `module` (at
// `module_shown`), might not open the very file `script` holds by its name
// there: the module, or a directory on the way, is another user's or may be
// written by others (who could lay another file at that name; see
// way_open_to_others), the way goes through a link or "..", or the name no
// longer holds that file. Nothing
// when only the user running and root could change what the name holds and
// it holds that file.
std::optional<orik::Refusal> name_open_to_others(int module, const Script& script,
                                                 const std::filesystem::path& module_shown);
// Runs the script `script` found below the module directory open as
// `module` (at `module_shown`, an absolute path) with bash (or sudo bash),
// working in that directory. bash opens it by its name there, so that $0
// and BASH_SOURCE name it, where name_open_to_others finds nothing against
// that; otherwise it reads the descriptor that was checked, with the
// script's absolute path as $0. In JSON mode its output goes to standard
// error as it is written. Fails with the system's error alone when bash
// (or sudo) cannot be started, and when the script fails: "script exited
// with exit status: 3: <path>".
void run_script(const Script& script, int module, const std::filesystem::path& module_shown, bool with_sudo);
// The same, failing only when bash (or sudo) cannot be started
// (CannotStart): how the script ended.
ProcessResult script_outcome(const Script& script, int module, const std::filesystem::path& module_shown,
                             bool with_sudo);

// A script's path as the registry gives it, without its leading "./".
std::string script_below_module(std::string relative);
// Takes the write bits anyone else could use (others_write_bits) from the
// package's scripts (the ones `scripts` names and "uninstall.sh") below the
// module directory open as `module`, where they are the user's own regular
// files: done in the stage, before anyone else can reach them, so that once
// placed no one else may fill them before they run. Never fails.
void shut_scripts(int module, const Json& scripts);

}  // namespace orik::commands::pkg::change
