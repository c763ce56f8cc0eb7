// Package scripts: install, postinstall and uninstall.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "commands/pkg/install/internal.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/process.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

void run_script(const std::filesystem::path& script, const std::filesystem::path& module_dir, bool with_sudo) {
    struct stat st {};
    if (::stat(script.c_str(), &st) != 0) throw Error(os_error(errno));
    ::chmod(script.c_str(), 0755);  // best effort: the run below reports what matters

    std::vector<std::string> argv;
    if (with_sudo) argv.push_back("sudo");
    argv.push_back("bash");
    argv.push_back(script.string());

    ProcessOptions options;
    options.cwd = module_dir;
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
    if (!result.success()) bail("script exited with {}: {}", exit_status_text(result), script.string());
}

}  // namespace orik::commands::pkg::install
