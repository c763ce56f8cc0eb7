#include "access/archive_program.hpp"

#include <unistd.h>

#include <string_view>

namespace orik {
namespace {

// Removed for every archive program alike: tar passes its environment on to
// the gzip it runs.
constexpr std::string_view kArchiveOptionVariables[] = {
    "UNZIP", "UNZIPOPT",         // unzip(1): options taken before the command line's
    "ZIPINFO", "ZIPINFOOPT",     // zipinfo(1), which unzip becomes with -Z
    "TAR_OPTIONS",               // tar: options taken before the command line's
    "TAPE",                      // tar(1): the archive when no -f is given
    "VERSION_CONTROL",           // tar(1): how replaced files are backed up
    "SIMPLE_BACKUP_SUFFIX",      // tar(1): the name a backup gets
    "POSIXLY_CORRECT",           // tar: where options stop and names begin
    "GZIP",                      // gzip(1): options taken before the command line's
};

}  // namespace

ProcessResult run_archive_program(const std::vector<std::string>& argv, ProcessOptions options) {
    for (std::string_view name : kArchiveOptionVariables) options.unset_env.emplace_back(name);
    if (!::isatty(STDIN_FILENO)) options.null_stdin = true;
    return run_process(argv, options);
}

}  // namespace orik
