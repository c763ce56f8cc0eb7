// Which tar the system has.
#include "access/archive_program.hpp"
#include "commands/pkg/install/internal.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

bool tar_is_gnu() {
    // The probe runs once, on the first call, and its answer holds for the life of the process. A
    // tar that cannot be run counts as not GNU, and that answer is kept too.
    static const bool GNU = [] {
        try {
            ProcessOptions options;
            options.capture_stdout = options.capture_stderr = true;
            options.null_stdin = true;
            ProcessResult r = run_archive_program({"tar", "--version"}, options);
            return utf8_lossy(r.out).find("GNU tar") != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return GNU;
}

}  // namespace orik::commands::pkg::install
