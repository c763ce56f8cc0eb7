#include "access/open_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "access/place_error.hpp"
#include "access/resolve_below.hpp"
#include "util/env.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

constexpr Resolve kRealDir{.links = Links::none, .flags = O_PATH | O_DIRECTORY};

// The directory `r` reached, or none with errno set: ENOTDIR for another
// user's link at its name, which is no directory of the user's.
UniqueFd own_dir(Resolved r) {
    if (!r) errno = r.link_owner ? ENOTDIR : r.error;
    return std::move(r.fd);
}

}  // namespace

UniqueFd open_dir(const std::filesystem::path& dir) {
    return UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

HeldDir hold_dir(const std::filesystem::path& dir) {
    HeldDir held{open_dir(dir), dir};
    if (!held.fd) throw Error::system(errno);
    return held;
}

HeldDir hold_working_dir() {
    // Opened as "." and named after: a rename of the path meanwhile changes
    // only how messages name it.
    HeldDir held = hold_dir("");
    std::error_code ec;
    held.path = std::filesystem::current_path(ec);
    if (ec) throw Error::system(ec.value());
    return held;
}

HeldDir hold_temp_dir() {
    std::optional<std::string> set = env_text("TMPDIR");
    const bool named = set && !set->empty();
    std::filesystem::path dir = named ? std::filesystem::path(*set) : std::filesystem::path("/tmp");
    HeldDir held{open_dir(dir), dir};
    if (held.fd) return held;
    const int err = errno;
    if (named)
        bail("opening the temporary directory: TMPDIR={}: {}; set TMPDIR to a directory that exists, or unset it to "
             "use /tmp",
             *set, os_error(err));
    bail("opening the temporary directory: {}: {}", dir.native(), os_error(err));
}

UniqueFd open_dir_in(int dir, const char* name) { return resolve_fd(dir, name, kRealDir); }

UniqueFd open_dir_below(int root, const std::vector<const std::string*>& names) {
    std::string path;
    for (const std::string* n : names) path += (path.empty() ? "" : "/") + *n;
    return resolve_fd(root, path, kRealDir);
}

Resolved find_own_dir_in(int dir, const char* name, Make make) {
    return resolve_below(dir, name, {.links = Links::users_or_roots, .make = make, .flags = O_RDONLY | O_DIRECTORY});
}

UniqueFd open_own_dir_in(int dir, const char* name) { return own_dir(find_own_dir_in(dir, name)); }

UniqueFd make_dir_in(int dir, const char* name) {
    UniqueFd fd = own_dir(find_own_dir_in(dir, name, Make::all));
    if (!fd) throw_errno(errno);
    return fd;
}

UniqueFd open_beneath(int root, const std::string& relative, int flags) {
    return resolve_fd(root, relative, {.links = Links::beneath, .flags = flags});
}

LastName last_name_of(const std::filesystem::path& path) {
    std::filesystem::path named = path;
    bool directory = false;
    while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".")) {
        named = named.parent_path();
        directory = true;
    }
    std::string name = named.filename().native();
    if (name.empty() || name == "..") return {.dir = std::move(named), .name = {}, .directory = true};
    return {.dir = named.parent_path(), .name = std::move(name), .directory = directory};
}

Error find_path_failure(const std::filesystem::path& path, const Resolved& found) {
    if (!found.link_owner) return Error(os_error(found.error));
    // The link as find_path judged it: "docs/" names the link docs itself.
    return refused(link_refusal(*found.link_owner, last_name_of(path).dir / found.stopped, found.link_dir.get()));
}

std::optional<HeldDir> nearest_reachable(const std::filesystem::path& dir) {
    // Gone down from where the path starts, the way the user's and root's
    // links lead: where it stops, the directory it stands in is the nearest.
    const std::filesystem::path from = dir.is_absolute() ? "/" : "";
    UniqueFd start(::open(from.empty() ? "." : from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!start) return std::nullopt;
    constexpr Resolve kLooked{.links = Links::users_or_roots, .flags = O_PATH | O_DIRECTORY};
    Resolved found = resolve_below(start.get(), dir.native(), kLooked);
    if (found) return HeldDir{.fd = std::move(found.fd), .path = dir};
    StopPoint at = stop_point(start.get(), found, kLooked);
    if (!at.dir) return std::nullopt;
    return HeldDir{.fd = std::move(at.dir), .path = from / at.below};
}

Resolved find_path(const std::filesystem::path& path) {
    // "docs/" names docs itself: the kernel would go through a link there
    // unasked, so its last name is judged as any other's.
    const LastName last = last_name_of(path);
    const char* dir = last.dir.empty() ? "." : last.dir.c_str();
    Resolved found;
    if (last.name.empty()) found.fd.reset(::open(dir, O_PATH | O_CLOEXEC));
    else if (UniqueFd parent{::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC)})
        found = resolve_below(parent.get(), last.directory ? last.name + "/" : last.name,
                              {.links = Links::users_or_roots, .flags = O_PATH});
    if (!found && !found.error) found.error = errno;
    errno = found.error;
    return found;
}

Resolved find_below(const BelowGiven& path) {
    Resolved found;
    if (UniqueFd base = open_dir(path.base))
        found = resolve_below(base.get(), path.below, {.links = Links::users_or_roots, .flags = O_PATH});
    if (!found && !found.error) found.error = errno;
    errno = found.error;
    return found;
}

}  // namespace orik
