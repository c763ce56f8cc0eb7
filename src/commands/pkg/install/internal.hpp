#pragma once
// The installer's own steps, shared between its files. File-system failures
// pass up with the system's own text and no context.
#include <filesystem>
#include <optional>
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
// already there is moved aside under a name that carries `recorded_version`
// (the version the state files record for it, when there is one) and its new
// path is returned; when the rename fails it is put back at once and the
// staging directory is removed. Fails with the system error.
std::optional<std::filesystem::path> move_into_place(const std::filesystem::path& staging,
                                                     const std::filesystem::path& module,
                                                     const std::optional<std::string>& recorded_version = {});
// Puts the module directory that was moved aside back in place of its replacement.
void put_back(const Replaced& replaced);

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
// Removes staging directories that interrupted installs of this module left
// behind, except the module directory this process itself moved aside.
void sweep_stale_tmp_dirs(const std::filesystem::path& module_dir);
// Before a run: removes every leftover of earlier runs beside the module
// directory, but first puts back a module directory a killed run moved aside
// while it still holds `recorded_version`, the version the state files record
// (that run never recorded its upgrade, so the directory in place does not
// hold the recorded version).
void settle_leftovers(const std::filesystem::path& module_dir, const std::string& recorded_version);
// Recursive copy; files of the same name are overwritten.
void copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& destination);
// Whether the system tar is GNU tar (asked once per process).
bool tar_is_gnu();
}  // namespace orik::commands::pkg::install
