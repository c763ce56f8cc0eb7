/*
 * Makes copies of the machine's account files with a case's own lines in them and lays them over
 * /etc/passwd and /etc/group in a separate mount namespace. The constructor writes both copies,
 * after which there are two ways in: command_prefix gives a wrapper for a command still to be
 * started, and enter switches the calling process by system calls. Both only use the paths stored
 * at construction.
 */
#include "support/account_entries.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// A line with no colon is taken whole as the name, since substr then runs to its end.
std::string name_of(const std::string& line) { return line.substr(0, line.find(':')); }

// `system`'s lines, less those of the names `added` has, then `added`.
void write_entries(const fs::path& system, const std::vector<std::string>& added, const fs::path& to) {
    std::set<std::string> names;
    for (const std::string& line : added) names.insert(name_of(line));
    std::ifstream in(system);
    std::ofstream out(to);
    for (std::string line; std::getline(in, line);)
        if (!names.contains(name_of(line))) out << line << '\n';
    // Added lines are not checked against each other, so two that share a name are both written.
    for (const std::string& line : added) out << line << '\n';
    out.close();
    // Set explicitly, whatever the umask: a program run as another user must be able to read the
    // copies.
    fs::permissions(to, fs::perms(0644));
}

}  // namespace

std::string account_entry(const std::string& name, unsigned uid, unsigned gid) {
    return fmt::format("{}:x:{}:{}::/nonexistent:/bin/sh", name, uid, gid);
}

std::string group_entry(const std::string& name, unsigned gid, const std::vector<std::string>& members) {
    // With name "g", gid 7 and members a and b this gives "g:x:7:a,b"; with no members the line
    // ends in the colon.
    return fmt::format("{}:x:{}:{}", name, gid, fmt::join(members, ","));
}

AccountEntries::AccountEntries(const std::vector<std::string>& accounts, const std::vector<std::string>& groups)
    : passwd_((dir_ / "passwd").string()), group_((dir_ / "group").string()) {
    write_entries("/etc/passwd", accounts, passwd_);
    write_entries("/etc/group", groups, group_);
}

std::vector<std::string> AccountEntries::command_prefix() const {
    // The "sh" after the script is its $0, so the two copies are $1 and $2. After `shift 2` only
    // the caller's command is left in "$@", and exec runs it in the shell's place.
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && shift 2 && exec \"$@\"",
            "sh",
            passwd_,
            group_};
}

bool AccountEntries::enter() const {
    // The order matters: the new namespace comes first, then every mount in it is made private,
    // because under shared propagation the bind mounts would show on the machine too. The first
    // failing step stops the rest.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(passwd_.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(group_.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace orik::test
