#pragma once
// Files of a held directory given names in a directory of the run's own
// (a PrivateDir), so that a program run there reads exactly the files that
// were found, whatever anyone renames where they came from meanwhile. Each
// is the very file found under its name, reached from the source through no
// link: a new hard link to it where the file system allows one, else a copy
// that keeps what an archiver records of a file (its permission bits, its
// modification time, and its owner and group as a file put in its place
// keeps them: see Likeness); files that were one file stay one file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orik {

class MirroredTree {
public:
    // From below the open directory `from` into the open directory `to`;
    // both stay the caller's and must outlive this.
    MirroredTree(int from, int to);
    ~MirroredTree();
    MirroredTree(const MirroredTree&) = delete;
    MirroredTree& operator=(const MirroredTree&) = delete;

    // Gives the entry `path` ("a/b/c", names below `from`) the same path
    // below `to`, making the directories on the way there (0700); a link on
    // the way fails it. Entries given one after another in a walk's order
    // share the directories they were reached through. Fails with the bare
    // system error, or "not a regular file" where a copy finds none.
    void add(std::string_view path);
    // What was mirrored that is neither a regular file nor a link the user
    // owns (whose text is all a reader takes): the first such path, found
    // by one listing of each directory below `to` rather than a look at each
    // entry. Only such entries are ever to be read from the tree.
    std::optional<std::string> stray() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orik
