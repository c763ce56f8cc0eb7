#pragma once
// Putting a new entry in place at a name of a held directory, or taking away
// the entry there, so that the run can undo it until it has recorded the
// change, and the next run can after a kill: the entry replaced waits in the
// run's private directory beside the name, with one record of what was done,
// written whole before anything moves. No other user who may rename entries
// in that directory can have the run put back, or take away, anything but
// what the run itself moved.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "access/private_dir.hpp"
#include "access/unique_fd.hpp"

namespace orik {

// What a run does with a swap an ended run left, told by the swap's record.
enum class SwapVerdict : unsigned char {
    undo,   // the change was never made good: put back what it replaced
    drop,   // it was, or the record is no run's: what it replaced goes
    leave,  // another's to settle: the ended run's directory stays whole
};

// The run's private directory (a PrivateDir tagged `tag`) in the open
// directory `parent`, shown as `shown`, where its swaps there are made and
// kept: on the names' file system, out of every other user's reach. `what`
// names one entry of `parent` in messages ("module", "skill"). Made on
// first need, and dropped with all it holds.
class SwapDir {
public:
    SwapDir(int parent, std::filesystem::path shown, std::string tag, std::string what);
    ~SwapDir();
    SwapDir(const SwapDir&) = delete;
    SwapDir& operator=(const SwapDir&) = delete;

    int parent() const { return parent_; }
    const std::filesystem::path& shown() const { return shown_; }

    // The private directory: made on first call (failing with the bare
    // system error), and held open, with its lock, until this is dropped:
    // one for each place a run works in, however many changes it makes
    // there.
    int fd();

    // Settles what ended runs left in `parent` with this tag, on the first
    // call (later ones do nothing), before this run's first swap there:
    // `judge` tells by each swap's record what becomes of it. Where it
    // leaves any swap of an ended run, that run's private directory stays
    // as it is. Otherwise each swap it undoes is undone as Swap::undo does,
    // newest first, and the directory goes with all it holds, but one
    // keeping an entry that could be put nowhere else. With `earlier_form`
    // (see ended_run_dirs), directories of that form go too. Where other
    // users may rename the user's entries, nothing is taken back and each
    // such directory is named instead. The sentences to say: where an entry
    // that could not go back is kept, and why; and what stays where others
    // may rename entries. Never fails.
    std::vector<std::string> settle(const std::function<SwapVerdict(std::string_view record)>& judge,
                                    const EarlierForm& earlier_form = nullptr);

private:
    friend class Swap;
    // The path of the private directory as messages give it (once made).
    std::filesystem::path path() const;
    int parent_;
    std::filesystem::path shown_;
    std::string tag_;
    std::string what_;
    std::optional<PrivateDir> dir_;
    bool settled_ = false;
    int swaps_ = 0;
};

// One change of the entry `name` of the SwapDir's directory, described by
// the caller's `record` (what a later run needs to tell whether the change
// was made good: the package, and the version the installed state recorded
// before it). The swap has a directory of its own in the private one, where
// the new entry is made as kNew and where the entry it replaces waits until
// the swap is dropped.
class Swap {
public:
    // Makes the swap's directory. Fails with the bare system error.
    Swap(SwapDir& in, std::string name, std::string record);
    // The entry replaced, or the one undone, goes with the swap's directory,
    // unless it had to stay there (undo).
    ~Swap();
    Swap(const Swap&) = delete;
    Swap& operator=(const Swap&) = delete;

    static constexpr const char* kNew = "new";
    // The swap's directory, where the caller makes kNew (a link, say).
    int dir();
    // Makes kNew as a directory (0777 less the umask) and gives it, open:
    // the directory the swap places, reached through this descriptor from
    // then on. Fails naming it (see place_error).
    int make_dir();
    // That directory, once made (-1 once parked).
    int made() const { return made_.get(); }

    // Puts kNew at the name without laying it over anything: an entry there
    // changes places with it in one call, so that the name is never empty
    // for another user who may add entries to take; only on a file system
    // that cannot exchange entries does that entry go aside first, to be
    // put back (undo) when the rename fails. Refuses, naming its owner,
    // another user's entry at the name in a directory with the sticky bit;
    // otherwise fails with the bare system error, or naming whose entry took
    // the name and where the one moved aside is kept when it could not go
    // back.
    void place();
    // Moves the entry at the name into the swap's directory, putting nothing
    // in its place; false, and nothing moved, where nothing stands there.
    // Refuses as place() does; otherwise fails with the bare system error.
    bool take();
    // Whether place() or take() moved an entry aside.
    bool replaced() const { return replaced_; }

    // Takes away what place() put at the name, where that still stands
    // there, and puts back the entry it replaced: in one exchange, or by a
    // rename where the name is empty. Never takes away anything else, and
    // never removes the entry replaced: one that cannot go back (someone's
    // entry took its name) is kept beside the name as
    // "<name>.kept-<pid>-<random>", or where even that cannot be, in the
    // swap's directory, which then stays with the private one; the sentence
    // that says where, and why, is returned. Never fails.
    std::optional<std::string> undo();
    // Removes the swap's directory with what it holds (the entry replaced),
    // once the change is recorded; whether none of it stays (what stays is
    // where the private directory is, and goes with it).
    bool commit();
    // Closes the descriptors it holds, the made directory's too, until the
    // next call that needs them opens the swap's directory again: a run keeps
    // a swap for each package until it records them all, and must not hold
    // descriptors in proportion.
    void park();
    // The swap's directory as messages name it.
    std::filesystem::path path() const;

private:
    void write_record(const std::string& placed);
    [[noreturn]] void fail_placing(int err, const std::optional<std::string>& kept);

    SwapDir& in_;
    std::string name_;
    std::string record_;
    std::string number_;
    UniqueFd dir_;
    UniqueFd made_;
    std::optional<std::string> placed_;  // the identity of the entry put at the name
    bool replaced_ = false;
    bool done_ = false;
};

// The names in the open directory `parent` that swaps of this user's runs
// there, in private directories tagged `tag`, have changed or are changing
// and no run has yet settled: a live run's, this run's own, and an ended
// run's that the run settling its place left (another prefix's). What one
// of them put at such a name may yet be taken away again, and what stands
// there may yet be put back by it.
std::set<std::string> names_runs_are_changing(int parent, std::string_view tag);

// Whether `name` has the form of an entry that a swap could not put back
// and kept beside its name ("<name>.kept-<pid>-<random>"): the user's to
// move, which nothing of the program takes for anything else.
bool is_kept_name(std::string_view name);

// Refuses, naming its owner, another user's entry at `name` of the open
// directory `dir` (shown as `shown`) when that directory has the sticky bit,
// as Swap::place() does: for a command that decides before it changes
// anything.
void refuse_kept_entry(int dir, const std::filesystem::path& shown, const std::string& name);

}  // namespace orik
