// Package scripts: install, postinstall and uninstall, opened below the
// module directory the run holds and run as what was opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/process.hpp"
#include "access/refusal.hpp"
#include "access/resolve_below.hpp"
#include "access/shared_dir.hpp"
#include "commands/pkg/change/scripts.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg::change {

Script open_script(int module, const std::string& relative) {
    Script script;
    script.relative = relative;
    script.outcome = [&] {
        UniqueFd fd = open_beneath(module, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (!fd) {
            if (errno == ENOENT || errno == ENOTDIR) return Script::missing;
            // Out of the module, or (where the kernel cannot tell) through a link.
            if (errno == EXDEV || errno == ELOOP) return Script::escapes;
            throw_errno(errno);
        }
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) throw_errno(errno);
        if (!S_ISREG(st.st_mode)) return Script::not_a_file;
        script.owner = st.st_uid;
        script.mode = st.st_mode;
        // Under a umask that lets others write, a module's directories are
        // theirs to add to: what runs must be the user's own.
        if (!is_users_own(st.st_uid)) return Script::not_own;
        // Nor what anyone else may write: under umask 000 the run's own
        // files (the cached tarball, the state files) are open to all, and
        // one of them, filled by another user, could be renamed to a
        // script's name. Kept, for the refusal to say who and why.
        const bool open = others_may_write(fd.get(), st);
        script.fd = std::move(fd);
        return open ? Script::others_write : Script::found;
    }();
    return script;
}

namespace {

// A reason of no owner or mode, as a refusal tells it.
orik::Refusal said(std::string because) {
    return orik::Refusal{.what = orik::Refusal::What::as_said, .place = {}, .because = std::move(because)};
}

}  // namespace

std::optional<orik::Refusal> why_not_run(const Script& script, const std::filesystem::path& shown) {
    const std::string named = escape_bytes(shown.native());
    switch (script.outcome) {
        case Script::missing: return said(fmt::format("{} is not there", named));
        case Script::escapes: return said(fmt::format("{} leads out of the module directory", named));
        case Script::not_a_file: return said(fmt::format("{} is not a regular file", named));
        case Script::not_own:
            return orik::Refusal{.what = orik::Refusal::What::theirs,
                                 .place = shown,
                                 .owner = script.owner,
                                 .because = "a script runs only as a file of yours"};
        case Script::others_write: {
            struct stat st{};
            if (::fstat(script.fd.get(), &st) != 0) {
                st.st_uid = script.owner;
                st.st_mode = script.mode;
            }
            return open_refusal(shown, st, script.fd.get());
        }
        case Script::found: break;
    }
    return std::nullopt;
}

std::optional<orik::Refusal> name_open_to_others(int module, const Script& script,
                                                 const std::filesystem::path& module_shown) {
    if (std::optional<OpenWay> open = way_open_to_others(module, script.relative)) {
        const std::filesystem::path at = open->below.empty() ? module_shown : module_shown / open->below;
        // "." and ".." judge a directory by another's name.
        if (open->error == EINVAL) return said(fmt::format("{} is no plain name", at.string()));
        if (open->error) return said(fmt::format("{} is not a directory (a link, say)", at.string()));
        // Looked at once more, for who else may write it and through what.
        UniqueFd there;
        if (!open->below.empty()) there = resolve_fd(module, open->below, {.last = AtLast::kept, .flags = O_PATH});
        return open_refusal(at, open->st, open->below.empty() ? module : there.get());
    }
    const std::filesystem::path shown = module_shown / script.relative;
    UniqueFd named = resolve_fd(module, script.relative, {.last = AtLast::kept, .flags = O_PATH});
    struct stat there{}, checked{};
    if (!named || ::fstat(named.get(), &there) != 0 || S_ISLNK(there.st_mode))
        return said(fmt::format("{} is a link", shown.string()));
    if (::fstat(script.fd.get(), &checked) != 0 || there.st_dev != checked.st_dev || there.st_ino != checked.st_ino)
        return said(fmt::format("{} is no longer the file that was checked", shown.string()));
    return std::nullopt;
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
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !is_users_own(st)) continue;
        // Only the write that someone else could use: a group of the user's
        // own keeps it, and with an ACL the group bits are its mask.
        if (mode_t open = others_write_bits(fd.get(), st)) ::fchmod(fd.get(), st.st_mode & 07777 & ~open);
    }
}

ProcessResult script_outcome(const Script& script, int module, const std::filesystem::path& module_shown,
                             bool with_sudo) {
    const std::filesystem::path shown = module_shown / script.relative;
    std::vector<std::string> argv;
    if (with_sudo) argv.push_back("sudo");
    argv.push_back("bash");
    if (!name_open_to_others(module, script, module_shown)) {
        // Only the user and root can change which file this name holds, and
        // it holds the one checked: bash opens it by name, and the script
        // finds itself and its files by $0 and BASH_SOURCE as scripts
        // expect. Its full path where nobody else could change a directory
        // on the way to the module either, as the kernel names it (a link
        // on the user's path could be another's); else from the directory
        // bash works in ("./" keeps bash from looking it up on PATH).
        std::optional<std::filesystem::path> full = path_closed_to_others(module);
        const std::string by_name = full ? (*full / script.relative).string() : "./" + script.relative;
        argv.push_back(by_name);
    } else {
        // Someone else could lay another file at the name: bash reads the
        // one checked, through this process's own entry in /proc, which
        // names it for as long as this process waits, to the same user and
        // to root (sudo closes a descriptor handed to it). $0 at least is
        // the script's path; BASH_SOURCE is the /proc name.
        argv.push_back("-c");
        argv.push_back(fmt::format(". /proc/{}/fd/{}", ::getpid(), script.fd.get()));
        argv.push_back(shown.string());
    }

    ProcessOptions options;
    options.cwd_fd = module;
    if (output::json_mode()) {
        // Standard output carries only the envelope in JSON mode; the
        // script's goes to standard error as it is written, never held here
        // (a script may print hundreds of megabytes).
        options.stdout_to_stderr = true;
        options.null_stdin = true;
    }
    return run_process(argv, options);
}

void run_script(const Script& script, int module, const std::filesystem::path& module_shown, bool with_sudo) {
    ProcessResult result;
    try {
        result = script_outcome(script, module, module_shown, with_sudo);
    } catch (const CannotStart& e) {
        // bash or sudo: the system's error is the package's failure.
        throw e.reason();
    }
    if (!result.success())
        bail("script exited with {}: {}", exit_status_text(result), (module_shown / script.relative).string());
}

}  // namespace orik::commands::pkg::change
