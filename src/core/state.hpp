#pragma once
// The install prefix: where packages live, the installed-state file
// ".installed.json", the lock file ".lock.json", the tarball cache and the
// inter-process install lock. Every path is recomputed from the environment
// at each call; a command that writes the prefix holds it (held_prefix.hpp).
#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/open_below.hpp"
#include "util/json.hpp"

namespace orik::core::state {

// The variables that name the prefix, the first one set winning: a command
// advised for another run on the same prefix keeps them all.
inline constexpr std::array<const char*, 2> kPrefixVars = {"ORIKPKG_PREFIX", "ORIK_RAVU_PREFIX"};

// The install lock's name in the prefix.
inline constexpr const char* kInstallLockName = ".install.lock";

// The first of kPrefixVars set, used unchanged (an empty value is the empty
// path, i.e. the current directory); else <home>/project/orik_modules.
// Fails, naming what to set, when neither is there.
std::filesystem::path prefix();
// The same as a place to hold: a prefix a variable names is the place as
// named; the default one is "project/orik_modules" below the home, through
// no link of another user's (BelowGiven).
BelowGiven prefix_place();

// <prefix>/<owner>/<slug>, or <prefix>/<slug> when the owner is absent or empty.
std::filesystem::path module_dir_for(const std::optional<std::string>& owner, const std::string& slug);
// The same below the prefix: <owner>/<slug>, or <slug>.
std::filesystem::path module_below_prefix(const std::optional<std::string>& owner, const std::string& slug);

// Which part of (owner, slug) would make module_dir_for leave the package's
// own slot below the prefix: "owner" or "slug", or nullopt when both are
// safe. Each must be one name below the directory it is joined to, as
// is_name_below judges it (an empty owner means none), and the first name
// below the prefix must not be hidden: those are the prefix's own files
// (".cache" with the key pins, ".installed.json", the install lock). Nor
// may either have a form the program gives entries of its own
// (is_program_entry_name): a later run would take it for a killed run's and
// remove it, or it would be laid over an entry the user was told to keep.
std::optional<std::string_view> unsafe_module_part(const std::optional<std::string>& owner, const std::string& slug);

// Whether `name` has a form the program gives entries of its own beside
// module directories and skills: a run's private directory, an entry a swap
// could not put back and kept beside its name, a temporary copy, or
// earlier_stage_writer's. No package, owner or skill may take such a name.
bool is_program_entry_name(std::string_view name);

// The process id in `name` when it has the form an earlier version gave the
// directory it unpacked a module in, beside the module directory:
// "<slug>.tmp-<pid>", the id as writer stamps carry it. A run of that
// version killed before it moved the directory into place left it.
std::optional<pid_t> earlier_stage_writer(std::string_view name);

// A version's tarball's name in the prefix's cache (HeldPrefix::cache):
// "<owner>__<slug>-<version>.tgz", or "<slug>-<version>.tgz" when the owner
// is absent or empty.
std::string cached_tarball_name(const std::optional<std::string>& owner, const std::string& slug,
                                const std::string& version);
// The tag of the private directories a download is made in, in the cache,
// where its file system makes no unnamed files (MadeFile).
inline constexpr std::string_view kFetchedTag = "fetched";

// The parsed ".installed.json" (key order kept); an empty object when the file
// is missing, unreadable or not JSON. Fails only as prefix() does. For the
// commands that only read it; one that writes the prefix reads it through its
// HeldPrefix.
Json load_installed();

// The current time as "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string now_iso8601();
// The same format for any instant; instants before 1970 count as 1970-01-01T00:00:00.000Z.
std::string format_iso8601(std::chrono::system_clock::time_point when);

class HeldPrefix;

// Takes the exclusive inter-process lock on <prefix>/.install.lock once per
// process and keeps it until the process exits. Waits (with a notice on
// standard error) while another process holds it. The lock file is opened
// through the held prefix and through no link; made by this call, or found
// of the user running, its read bits follow its write bits, so that only
// those who may write it can open it to hold it. Once held, the temporary
// copies that killed runs left in the prefix and its ".cache" are removed.
// Any problem is a warning on standard error and the call returns without
// the lock.
void acquire_install_lock(const HeldPrefix& prefix);

}  // namespace orik::core::state
