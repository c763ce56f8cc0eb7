#pragma once
// A directory a command writes into, held from before its first request:
// opened at once where it exists (by the path given, links on the way and
// all: the user's choice), else its nearest existing ancestor is, and the
// directories missing below that one are made when first needed through its
// descriptor, one name at a time, each opened through no link at its name.
// Whatever anyone renames on the path meanwhile, what the command writes
// lands in the directory it opened or made. A place the program derives
// below the home is held by BelowGiven's rule instead.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/resolve_below.hpp"
#include "access/unique_fd.hpp"

namespace orik {

// Whose entry may stand at the last name of a held place. A directory a verb
// names as the target it writes into (a clone's, the assets', an
// extraction's) is judged there as find_path judges a file: another user
// who laid a link at that name before the run would have the registry's
// files written wherever it leads, and one who made the directory there
// could read and move them once written.
enum class Whose : bool {
    anyone,
    // A link at the last name gone through only when the user running or
    // root owns it; the directory there taken only when it is theirs.
    users_or_roots,
};

// Another user's entry at a held place's last name, which kept it from
// being held: their link, not gone through, or their directory.
struct OthersEntry {
    uid_t owner = 0;
    bool link = false;
    // Where it stands, as messages name it.
    std::filesystem::path at = {};
    // A link, as link_refusal tells it where it was found.
    std::optional<Refusal> link_told = {};
};

class HeldPlace {
public:
    // Opens what exists of `path` now (the working directory for an empty
    // path). Never fails: what keeps the place from being held is told by
    // others() and get().
    // [path call]
    explicit HeldPlace(std::filesystem::path path, Whose whose = Whose::anyone);
    // The same for a place derived below a directory the run was given: the
    // base as named, and each link on the way below it gone through only
    // where the user running or root owns it; another user's link there is
    // what others() tells, and nothing is made through it. The directories
    // found there are taken whoever owns them: they are the home's.
    // [path call]
    explicit HeldPlace(const BelowGiven& place);
    HeldPlace(const HeldPlace&) = delete;
    HeldPlace& operator=(const HeldPlace&) = delete;

    // The directory, open for reading: made first, with the missing ones on
    // the way (the bits 0777 less the umask), where it did not exist; the
    // same descriptor every time. Fails with the bare system error (EACCES
    // where others() tells why), or where a link on the way leads nowhere
    // with "{link} is a link to {target}, which does not exist".
    int get();
    // get(), with a system call refused on the way told by the directory
    // where it stopped (place()): whose it is and what to do; another user's
    // link that kept the place from being held, as link_refusal tells it.
    int made();
    // Fails as made() would where the user may not make entries in the
    // directory that get() writes in first: the place itself where it
    // exists, else the nearest existing one that the missing ones are made
    // in. For a verb to refuse before its first request what it would
    // refuse only once it has something to write; nothing where the place
    // could not be held (get() tells why) or may be written in.
    void refuse_unwritable() const;
    // Whether get() would make nothing: the directory existed when it was
    // held, or was made since.
    bool exists() const { return held_ && missing_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    // Where get() stands: the directory held (the nearest existing one while
    // others are still to be made) and the name it makes next, for a message
    // naming whose the place is that refused it.
    Place place() const;
    // What another user laid at the last name, for a place held by the
    // users_or_roots rule, or their link on the way below a BelowGiven's
    // base: a verb refuses it before its first request.
    const std::optional<OthersEntry>& others() const { return others_; }

private:
    // Holds the place at the last name `name` of the directory `dir` by the
    // users_or_roots rule; false when nothing stands at `dir` to judge it in.
    // [path call]
    bool hold_judged(const std::filesystem::path& dir, const std::string& name);
    // Holds `at` where it exists, else its nearest existing ancestor, the
    // names missing between them put in front of those still to make.
    // [path call]
    void hold_nearest(std::filesystem::path at);
    // Holds the place below an open base by BelowGiven's rule; false, with
    // nothing held, when the base is missing.
    // [path call]
    bool hold_below(const BelowGiven& place);
    // Moves to the last directory a make that stopped as `made` says
    // reached, so that place() names where it stopped.
    void stop_at(const Resolved& made);

    std::filesystem::path path_;
    UniqueFd held_;                     // the directory, or its nearest existing ancestor
    std::filesystem::path held_path_;   // its path, as messages name it
    std::vector<std::string> missing_;  // the names still to make below `held_`, outermost first
    int error_ = 0;                     // why nothing could be held
    std::optional<OthersEntry> others_;
};

}  // namespace orik
