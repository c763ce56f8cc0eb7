// Stands in for sudo where a test, running as root already, follows advice
// as a user would paste it: what the real one does to the command's
// environment is kept, since that is what decides whether the advice works.
// The environment is reset but for the variables --preserve-env names (and
// TERM); HOME becomes root's unless kept; PATH is the secure path Debian's
// sudoers sets, and the command is looked up on it alone, so a program in a
// user's own bin directory is "command not found" (exit 127) unless named
// by its full path.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kSecurePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string found_on_secure_path(const std::string& command) {
    if (command.find('/') != std::string::npos) return command;
    std::string dirs = kSecurePath;
    for (std::size_t from = 0; from <= dirs.size();) {
        std::size_t colon = dirs.find(':', from);
        if (colon == std::string::npos) colon = dirs.size();
        std::string candidate = dirs.substr(from, colon - from) + "/" + command;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = colon + 1;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> kept = {"TERM"};
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; ++at) {
        const std::string option = argv[at];
        const std::string preserve = "--preserve-env=";
        if (option.rfind(preserve, 0) != 0) {
            std::fprintf(stderr, "sudo: this stand-in does not take %s\n", option.c_str());
            return 1;
        }
        for (std::size_t from = preserve.size(); from <= option.size();) {
            std::size_t comma = option.find(',', from);
            if (comma == std::string::npos) comma = option.size();
            kept.insert(option.substr(from, comma - from));
            from = comma + 1;
        }
    }
    if (at == argc) {
        std::fprintf(stderr, "usage: sudo [--preserve-env=list] command\n");
        return 1;
    }
    std::vector<std::string> env = {std::string("PATH=") + kSecurePath, "USER=root", "LOGNAME=root"};
    if (!kept.count("HOME")) env.push_back("HOME=/root");
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (kept.count(name) && name != "PATH") env.push_back(entry);
    }
    const std::string program = found_on_secure_path(argv[at]);
    if (program.empty()) {
        std::fprintf(stderr, "sudo: %s: command not found\n", argv[at]);
        return 127;
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv + at, envp.data());
    std::fprintf(stderr, "sudo: %s: %s\n", program.c_str(), std::strerror(errno));
    return 126;
}
