#pragma once
// Putting a new entry at a module directory's name in a held owner
// directory, and taking it away again, so that no other user who may
// rename entries there can have the run unpack into, run from, put back or
// remove anything but what the run itself made or moved.
#include <filesystem>
#include <optional>
#include <string>

#include "access/private_dir.hpp"
#include "access/unique_fd.hpp"

namespace orik::commands::pkg::install {

// A private directory of the run's in the owner directory
// (".orik-wiki-stage-<pid>-<random>", 0700, made exclusively: on the module
// directory's file system and out of every other user's reach). The new
// entry is made in it as "new" (the tree tar unpacks, or a development
// link); once placed, the entry it replaced waits in it as
// "was-<version>/<slug>" (the version the state files record for it, or
// "was/<slug>" when there is none that fits a name) until the run has
// recorded what it placed: the run can put it back until then, and after a
// kill the next run can (Leftovers). Dropped, it goes with all it holds,
// unless it keeps an entry that could not be put back (undo).
class Stage {
public:
    // For the module `slug` of the held owner directory `owner`, whose path
    // messages give as `owner_shown`. Fails with the bare system error.
    Stage(int owner, const std::filesystem::path& owner_shown, std::string slug);

    // The private directory, where the new entry is made as kNew.
    int dir() const { return dir_.fd(); }
    static constexpr const char* kNew = "new";
    // Makes kNew as a directory (0777 less the umask) and gives it, open:
    // the module directory the run places, reached through this descriptor
    // from then on. Fails naming it (see place_error).
    int make_tree();
    // That directory, once made.
    int tree() const { return tree_.get(); }

    // Puts kNew at the module's name without laying it over anything else.
    // An entry already there changes places with it in one call, so that
    // the name is never empty for another user who may add entries to take;
    // only on a file system that cannot exchange entries does the entry go
    // into the stage first, to be put back (undo) when the rename fails.
    // Fails with the bare system error, or naming whose entry took the name
    // and where the one moved aside is kept when it could not go back;
    // refuses, naming its owner, another user's entry there in an owner
    // directory with the sticky bit.
    void place(const std::optional<std::string>& recorded_version);
    // Whether place() moved an entry aside.
    bool replaced() const { return aside_.has_value(); }
    // Puts back the entry place() moved aside, exchanging it for whatever
    // stands at the module's name (which goes with the stage), or takes that
    // into the stage where nothing was moved aside. Never fails, and never
    // removes the entry moved aside: one that cannot go back (another user's
    // entry took its name under the sticky bit) is kept beside the name as
    // "<slug>.kept-<pid>-<random>", or where even that cannot be, with the
    // whole stage; the sentence that says where, and why, is returned.
    std::optional<std::string> undo();
    // Closes the descriptors it holds, the tree's too, until undo() or its
    // end opens the stage again through the owner directory, as the very
    // directory it made: a run keeps a stage for each package it placed
    // until it has recorded them all, and must not hold descriptors in
    // proportion. One that is no longer found at its name stays where it is.
    void park();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

private:
    // Records which entry kNew is, moves it into `holder` at the module's
    // name and exchanges it there for the entry at that name; where that
    // fails it goes back to kNew. 0 or the system error number.
    int exchange_in(int holder);
    // The failure of place() after its rename failed with `err` and undo()
    // said `kept`.
    [[noreturn]] void fail_placing(int err, const std::optional<std::string>& kept) const;

    int owner_;
    std::filesystem::path owner_shown_;
    std::string slug_;
    PrivateDir dir_;
    UniqueFd tree_;
    std::optional<std::string> aside_;  // the directory in the stage holding it
    bool placed_ = false;
};

// The tag of the run's private directories in owner directories.
inline constexpr const char* kStageTag = "stage";

// Refuses, naming its owner, another user's entry at the module's name
// `slug` of the held owner directory `owner` when that directory has the
// sticky bit, as place() and remove_module do: for a command that decides
// before it changes anything.
void refuse_kept_module(int owner, const std::filesystem::path& owner_shown, const std::string& slug);

// Removes the entry `slug` of the held owner directory `owner` with all it
// holds, through a private directory as Stage moves entries; a link goes,
// never what it leads to. Refuses, naming its owner, another user's entry
// in an owner directory with the sticky bit; otherwise never fails. Whether
// nothing stands at that name any more: what cannot be removed stays there.
bool remove_module(int owner, const std::filesystem::path& owner_shown, const std::string& slug);

}  // namespace orik::commands::pkg::install
