#pragma once
// Writing a file at a path below a root directory so that it lands below the
// root, whatever links already stand in the tree: the one writer of every
// file whose name came from the registry or lands in a tree someone else may
// have shaped (a repository copy, release assets, a scaffold, lint fixes).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orik {

class LeftoverCopies;

// Which directory links on the way to the file are followed. A link at the
// file's own name is never followed: the new file replaces it.
enum class LinksBelow {
    // None: a directory link below the root refuses the write.
    refused,
    // Those whose real path stays below the root's (an author's own tree,
    // where docs/ may link to a shared folder inside it).
    kept_inside,
};

struct BelowOptions {
    LinksBelow links = LinksBelow::refused;
    // Set on the new file before any byte; without it a regular file it
    // replaces passes on its permission bits where it passes on anything
    // (see Likeness), and a new one gets 0666 less the umask. The owner and
    // group are kept as Likeness says either way, the root being the place
    // the run holds.
    std::optional<unsigned> mode = {};
    // Wait for the disk before the rename; off for many files at once.
    bool sync = false;
    // When set, the file put in place takes the temporary copies of its name
    // that writers which have ended (killed mid-file) left in its directory
    // with it; shared by the files of one run.
    LeftoverCopies* leftovers = nullptr;
};

struct BelowResult {
    bool written = false;
    // Why nothing was written when a link or the path itself would lead out
    // of the root ("docs is a link"); empty otherwise.
    std::string refused = {};
};

// A file on its way to a path below a root. Made, it creates the missing
// directories of `relative` below `root` (and `root` itself, which may be a
// link of the user's); the bytes then go to a temporary file in the last of
// them, and commit() renames that over the file, so readers see the old file
// or the new one, never a part. Dropped uncommitted (or after a commit that
// failed), it removes its temporary file and the directories it created
// below the root; the root and the directories above it stay, even when it
// made them. A `relative` that parts_below refuses (absolute, with a ".."
// part or a NUL byte, or naming no file) is refused. Fails with the bare
// system error.
class FileBelow {
public:
    // [path call]
    FileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
              const BelowOptions& options = {});
    // The same below the open directory `root`, reached only through that
    // descriptor (a copy of it, taken here), so that files one after another
    // land in the one directory however its path is renamed meanwhile;
    // `shown` names it in refusals. No link below it is followed
    // (LinksBelow::refused, whatever `options` say).
    FileBelow(int root, const std::filesystem::path& shown, const std::filesystem::path& relative,
              const BelowOptions& options = {});
    ~FileBelow();
    FileBelow(const FileBelow&) = delete;
    FileBelow& operator=(const FileBelow&) = delete;

    // Why nothing may be written (a link or the path itself would lead out
    // of the root: "docs is a link"); empty when the file may be.
    const std::string& refused() const;
    // The temporary file, created on the first call; only when not refused
    // and not yet committed (an error otherwise).
    int fd();
    // Puts the file in place under its own name, or under `name` in the same
    // directory (a file kept aside); only when not refused. Once only: after
    // it returns or fails, fd() and commit() are errors (a `name` that
    // is_name_below refuses is refused before anything is done, and spends
    // nothing).
    void commit(const std::optional<std::string>& name = std::nullopt);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes the file's bytes into the temporary file it is given (an open
// descriptor); false leaves everything as it was.
using FillFile = std::function<bool(int fd)>;

// One whole file through a FileBelow: nothing is written when it is refused
// or `fill` declines.
// [path call]
BelowResult write_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                        const FillFile& fill, const BelowOptions& options = {});
// [path call]
BelowResult write_below(const std::filesystem::path& root, const std::filesystem::path& relative,
                        std::string_view bytes, const BelowOptions& options = {});

// What became of an entry put below a root by the placements below, which
// never replace anything.
enum class Placed : std::uint8_t {
    done,     // it stands there now
    existed,  // something had its name already and was left as it is
    refused,  // a link or no directory on the way, or a path leading out
};

struct Placement {
    Placed outcome = Placed::done;
    std::string refused = {};  // why, when refused ("docs is a link")
};

// Places entries below one root one after another, keeping open the
// directories it went down for the last one: given entries each directory
// before what it holds, it goes down each directory about once rather than
// from the root for every entry. No link below the root is followed, and an
// entry already at a place, a link too, is never replaced.
class Placer {
public:
    // Below the open directory `root`, reached only through that descriptor
    // (a copy of it, taken here); `shown` names it in refusals.
    Placer(int root, std::filesystem::path shown);
    ~Placer();
    Placer(const Placer&) = delete;
    Placer& operator=(const Placer&) = delete;

    // Moves the file or link `name` of the open directory `from` to
    // `relative` below the root, making the missing directories on the way
    // (a rename, so both must be on one file system). Fails with the bare
    // system error.
    Placement move(const std::filesystem::path& relative, int from, const std::string& name);
    // Makes the directory `relative` below the root and the missing ones on
    // the way: an existing directory is `done`, anything else at its name
    // `existed`. Fails with the bare system error.
    Placement directory(const std::filesystem::path& relative);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orik
