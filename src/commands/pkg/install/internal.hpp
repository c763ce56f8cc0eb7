#pragma once
// The installer's own steps, shared between its files. File-system failures
// pass up with the system's own text and no context.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <system_error>

#include "commands/pkg/install/install.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"

namespace orik::commands::pkg::install {

[[noreturn]] inline void throw_os(const std::error_code& ec) { throw Error(os_error(ec.value())); }

// Removes a file or tree without following symbolic links; failures are ignored.
inline void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

inline void create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty()) return;
    std::filesystem::create_directories(path, ec);
    if (ec) throw_os(ec);
}

// Renames the staging directory to the module directory. A module directory
// already there is only moved aside until the new one is in, and is put back
// when that fails; the staging directory is removed on failure. Fails with the
// system error.
void move_into_place(const std::filesystem::path& staging, const std::filesystem::path& module);

// The body of POST /api/packages/resolve: packages, platform ("linux" by
// default), org when given, includeDev only when set.
Json resolve_request_body(const PackageMap& packages, const Opts& opts);

// Hints of an update sweep.
Hint stale_install_hint(const std::string& name);
Hint script_failed_hint(const std::string& name, const std::string& error);
// The keys of `packages` that a name reported as forbidden stands for.
std::vector<std::string> forbidden_request_keys(const PackageMap& packages, const std::string& forbidden);
// (name, range) of every installed package declaring a dependency on `slug`, sorted.
std::vector<std::pair<std::string, std::string>> conflict_declarers(const Json& installed, const std::string& slug);


// "<module>.tmp-<pid>" beside the module directory.
std::filesystem::path tmp_dir_for(const std::filesystem::path& module_dir);
// Removes staging directories that interrupted installs of this module left behind.
void sweep_stale_tmp_dirs(const std::filesystem::path& module_dir);
// Recursive copy; files of the same name are overwritten.
void copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination);
// Whether the system tar is GNU tar (asked once per process).
bool tar_is_gnu();
}  // namespace orik::commands::pkg::install
