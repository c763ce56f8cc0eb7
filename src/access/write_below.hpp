#pragma once
// Writing a file at a path below a held directory so that it lands below it,
// whatever links already stand in the tree: the one writer of every file
// whose name came from the registry (a repository copy, release assets, an
// extracted archive).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orik {

class LeftoverCopies;

struct BelowOptions {
    // Given to the new file as it is put in place, shut to others until
    // then (see TempCopy); without it a regular file it replaces passes on
    // its permission bits where it passes on anything (see Likeness), and a
    // new one gets what new_file_bits says. The owner and group are kept as
    // Likeness says either way, the root being the place the run holds.
    std::optional<unsigned> mode = {};
    // Wait for the disk before the rename; off for many files at once.
    bool sync = false;
    // When set, the file put in place takes the temporary copies of its name
    // that writers which have ended (killed mid-file) left in its directory
    // with it; shared by the files of one run.
    LeftoverCopies* leftovers = nullptr;
};

// A file on its way to a path below the open directory `root`, reached only
// through that descriptor (a copy of it, taken here), so that files one after
// another land in the one directory however its path is renamed meanwhile;
// `shown` names it in refusals. Made, it creates the missing directories of
// `relative` below the root, following no link (a link where a directory is
// expected refuses the write); the bytes then go to a temporary file in the
// last of them, and commit() renames that over the file, so readers see the
// old file or the new one, never a part. A link at the file's own name is
// never followed: the new file replaces it. Dropped uncommitted (or after a
// commit that failed), it removes its temporary file and the directories it
// created. A `relative` that parts_below refuses (absolute, with a ".." part
// or a NUL byte, or naming no file) is refused. Fails with the bare system
// error.
class FileBelow {
public:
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
