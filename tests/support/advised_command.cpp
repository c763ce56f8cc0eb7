/*
 * Finds the command that a refused run advises and carries it out the way its reader would.
 * advised_command looks in the JSON envelope on standard error, then in the one on standard
 * output, then in the human text. run_advised builds an environment and a PATH around that command
 * and runs it through `sh -c`, and rounds_until_it_works alternates it with the refused verb until
 * the verb succeeds.
 */
#include "support/advised_command.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "support/temp_dir.hpp"

namespace orik::test {

Json error_envelope(const RunResult& r) {
    // Looks for the last line that is a lone "{", so notes printed earlier are skipped: in
    // "note\n{\n..." the match is at 4 and parsing starts at 5. Without a match the whole text is
    // tried, which covers an envelope that begins the output.
    const std::size_t start = r.err.rfind("\n{\n");
    Json envelope = parse_or_discarded(start == std::string::npos ? r.err : r.err.substr(start + 1));
    return envelope.is_object() ? envelope : Json::object();
}

namespace {

// The commands the hints of a JSON envelope advise.
std::optional<std::string> advised_in(const Json& envelope, const std::string& start) {
    const auto hints = envelope.find("hints");
    if (hints == envelope.end() || !hints->is_array()) return std::nullopt;
    for (const Json& hint : *hints)
        if (hint.value("code", "") == "ADVISED_COMMAND" && hint.contains("cmd")) {
            std::string command = hint["cmd"];
            // rfind with position 0 tests for a prefix only; an empty `start` accepts the first
            // command found.
            if (command.rfind(start, 0) == 0) return command;
        }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> advised_command(const RunResult& r, const std::string& start) {
    const Json envelope = error_envelope(r);
    // Once an envelope has hints its answer is final: if none of them fits, neither standard
    // output nor the human form is tried.
    if (envelope.contains("hints")) return advised_in(envelope, start);
    const Json out = r.out_json();
    if (out.is_object() && out.contains("hints")) return advised_in(out, start);
    // The human form: each hint a line, its command on an indented line of
    // its own after it.
    bool advised = false;
    std::size_t from = 0;
    for (std::size_t end; from < r.err.size(); from = end + 1) {
        end = r.err.find('\n', from);
        // A last line without a newline ends at the text's end; `from` then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = r.err.size();
        const std::string line = r.err.substr(from, end - from);
        // Each heading sets the flag anew, so a command under a later hint of another code is not
        // taken. A command that does not begin with `start` leaves the flag as it is, and the
        // search goes on. Of "  $ orik-wiki x" the first four characters are cut.
        if (line.rfind("hint [", 0) == 0 || line.rfind("warning [", 0) == 0 || line.rfind("error [", 0) == 0)
            advised = line.rfind("hint [ADVISED_COMMAND]: ", 0) == 0;
        else if (advised && line.rfind("  $ " + start, 0) == 0)
            return line.substr(4);
    }
    return std::nullopt;
}

int run_advised(CliEnv& env, const RunResult& r, const Follower& follower, const std::string& start) {
    std::optional<std::string> command = advised_command(r, start);
    if (!command) return -1;
    namespace fs = std::filesystem;
    const bool sudo = command->rfind("sudo ", 0) == 0;
    // Another user runs the program from where every user may: the tree it
    // was built in may lie in a directory only its owner enters (a clone in
    // mktemp -d, or in /root).
    TempDir reachable;
    fs::path programs = fs::path(binary_path()).parent_path();
    if (follower.who && follower.who->uid != 0 && !sudo) {
        fs::copy_file(binary_path(), reachable / "orik-wiki");
        fs::permissions(reachable.path(), fs::perms(0755));
        programs = reachable.path();
    }
    const char* path = std::getenv("PATH");
    std::vector<std::string> words = {"PATH=" + std::string(ORIK_SUDO_STUB_DIR) + ":" + programs.string() + ":" +
                                      (path ? path : "/usr/bin:/bin")};
    // The -u options go to the front because env takes options only before its assignments.
    if (follower.home) {
        // A shell of their own: none of the reader's settings in it.
        words.insert(words.begin(), {"-u", "ORIKPKG_PREFIX", "-u", "ORIK_RAVU_PREFIX"});
        words.push_back("HOME=" + follower.home->string());
        words.push_back("XDG_CONFIG_HOME=" + (*follower.home / ".config").string());
    }
    // The command stays one argument, so the shell does the quoting and splitting as if it had
    // been pasted.
    words.insert(words.end(), {"/bin/sh", "-c", *command});
    std::string program = "/usr/bin/env";
    TempDir installed;
    if (follower.program_installed) {
        fs::copy_file(binary_path(), installed / "orik-wiki");
        fs::permissions(installed.path(), fs::perms(0755));
        // The current program, env, becomes the first word after the mounted directory. After the
        // script's `shift` it is what exec runs, with the words built so far as its arguments.
        words.insert(words.begin(), {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                     "mount --bind \"$1\" /usr/local/bin && shift && exec \"$@\"", "sh",
                                     installed.path().string(), program});
        program = "/usr/bin/unshare";
    }
    // `env` is the caller's, so the user set in it is put back after the run and the next verb
    // runs as before.
    const std::optional<RunAs> before = env.running_as();
    env.run_as(sudo ? std::nullopt : follower.who);
    RunResult ran = env.run_program(program, words);
    env.run_as(before);
    if (ran.status != 0) std::cerr << "advice `" << *command << "` failed (" << ran.status << "): " << ran.err;
    return ran.status;
}

int rounds_until_it_works(CliEnv& env, const std::function<RunResult()>& verb, const Follower& follower,
                          const std::string& start, const std::function<void()>& followed) {
    // A verb refused twice and then accepted gives 2; one that works at once gives 0. The last try
    // is made with `rounds` at 5, so that is the highest success value.
    for (int rounds = 0; rounds <= 5; ++rounds) {
        RunResult r = verb();
        if (r.status == 0) return rounds;
        // Covers both a refusal without advice (-1) and advice whose command failed with a status
        // of its own.
        if (run_advised(env, r, follower, start) != 0) {
            std::cerr << "round " << rounds + 1 << " refused with no advice that works:\n" << r.err;
            return -1;
        }
        if (followed) followed();
    }
    return -1;
}

}  // namespace orik::test
