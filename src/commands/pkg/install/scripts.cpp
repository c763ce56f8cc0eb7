// Package scripts: install, postinstall and uninstall, opened below the
// module directory the run holds and run through what was opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "access/open_below.hpp"
#include "access/process.hpp"
#include "commands/pkg/install/internal.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

Script open_script(int module, const std::string& relative) {
    auto only = [](Script::Found outcome) {
        Script script;
        script.outcome = outcome;
        return script;
    };
    UniqueFd fd = open_beneath(module, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return only(Script::missing);
        // Out of the module, or (where the kernel cannot tell) through a link.
        if (errno == EXDEV || errno == ELOOP) return only(Script::escapes);
        throw_errno(errno);
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw_errno(errno);
    if (!S_ISREG(st.st_mode)) return only(Script::not_a_file);
    // Under a umask that lets others write, a module's directories are
    // theirs to add to: what runs must be the user's own.
    if (st.st_uid != ::geteuid()) return only(Script::not_own);
    // Nor what others may write: under umask 000 the run's own files (the
    // cached tarball, the state files) are open to all, and one of them,
    // filled by another user, could be renamed to a script's name.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return only(Script::others_write);
    Script found = only(Script::found);
    found.fd = std::move(fd);
    return found;
}

std::string script_below_module(std::string relative) {
    while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
    return relative;
}

void shut_scripts(int module, const Json& scripts) {
    std::vector<std::string> names{"uninstall.sh"};
    for (const char* kind : {"install", "postinstall"})
        if (const Json* text = read::member(scripts, kind); text && text->is_string())
            names.push_back(script_below_module(text->get<std::string>()));
    for (const std::string& name : names) {
        UniqueFd fd = open_beneath(module, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        struct stat st{};
        if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::fchmod(fd.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
    }
}

void run_script(int script, int module, const std::filesystem::path& shown, bool with_sudo) {
    // Best effort: the run below reports what matters. Through the
    // descriptor, so a link laid at the script's name changes nothing.
    ::fchmod(script, 0755);

    // bash reads the script the run opened and checked, never a name that
    // someone may have renamed since: through this process's own entry in
    // /proc, which names that file for as long as this process waits for
    // the script, to the same user and to root. sudo would close a
    // descriptor handed to it, and the script is given none but the
    // standard streams. $0 stays the script's path, as scripts that look
    // beside themselves expect.
    std::string held = fmt::format("/proc/{}/fd/{}", ::getpid(), script);
    std::vector<std::string> argv;
    if (with_sudo) argv.push_back("sudo");
    for (std::string arg : {std::string("bash"), std::string("-c"), ". " + held, shown.string()}) argv.push_back(arg);

    ProcessOptions options;
    options.cwd_fd = module;
    bool json = output::json_mode();
    if (json) {
        // Standard output carries only the envelope in JSON mode.
        options.capture_stdout = options.capture_stderr = true;
        options.null_stdin = true;
    }
    ProcessResult result = run_process(argv, options);
    if (json) {
        std::string out = utf8_lossy(result.out) + utf8_lossy(result.err);
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
    if (!result.success()) bail("script exited with {}: {}", exit_status_text(result), shown.string());
}

}  // namespace orik::commands::pkg::install
