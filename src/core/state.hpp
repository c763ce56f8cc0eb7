#pragma once
// The install prefix: where packages live, the installed-state file
// ".installed.json", the lock file ".lock.json", the tarball cache and the
// inter-process install lock. Every path is recomputed from the environment
// at each call.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace orik::core::state {

// ORIKPKG_PREFIX, else ORIK_RAVU_PREFIX, used unchanged (an empty value is the
// empty path, i.e. the current directory); else <home>/project/orik_modules,
// or ./project/orik_modules without a home directory.
std::filesystem::path prefix();

// Creates the prefix and its ".cache" directory with missing parents; fails
// with the bare system error.
void ensure_prefix();

// <prefix>/<owner>/<slug>, or <prefix>/<slug> when the owner is absent or empty.
std::filesystem::path module_dir_for(const std::optional<std::string>& owner, const std::string& slug);

// Which part of (owner, slug) would make module_dir_for leave the package's
// own slot below the prefix: "owner" or "slug", or nullopt when both are
// safe. Each must be one name below the directory it is joined to, as
// is_name_below judges it (an empty owner means none), and the first name
// below the prefix must not be hidden: those are the prefix's own files
// (".cache" with the key pins, ".installed.json", the install lock).
std::optional<std::string_view> unsafe_module_part(const std::optional<std::string>& owner, const std::string& slug);

// <prefix>/.cache/<owner>__<slug>-<version>.tgz, or <slug>-<version>.tgz when
// the owner is absent or empty. Creates nothing.
std::filesystem::path cached_tarball_path(const std::optional<std::string>& owner, const std::string& slug,
                                          const std::string& version);

// The parsed ".installed.json" (key order kept); an empty object when the file
// is missing, unreadable or not JSON. Never fails.
Json load_installed();
// Writes ".installed.json" whole (two-space JSON, no trailing newline) through a
// temporary file and a rename. Fails with "writing .installed.json: <system error>",
// or the bare system error when the prefix cannot be created.
void save_installed(const Json& value);

// The parsed ".lock.json", nullopt when it is missing, unreadable or not JSON.
std::optional<Json> load_lock();
// As save_installed, for ".lock.json" ("writing .lock.json: ...").
void save_lock(const Json& value);

// The current time as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string now_iso8601();
// The same format for any instant; instants before 1970 count as 1970-01-01T00:00:00.000Z.
std::string format_iso8601(std::chrono::system_clock::time_point when);

// Takes the exclusive inter-process lock on <prefix>/.install.lock once per
// process and keeps it until the process exits. Waits (with a notice on
// standard error) while another process holds it. Once held, the temporary
// copies that killed runs left in the prefix and its ".cache" are removed. Fails only when the prefix
// or its ".cache" cannot be created; any other problem is a warning on
// standard error and the call returns without the lock.
void acquire_install_lock();

}  // namespace orik::core::state
