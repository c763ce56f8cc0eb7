#pragma once
// Whose an entry is, and who besides the user running may change it: the one
// answer for every part of the program that decides whether to go through a
// link, take a directory, run a script by its name or sweep what a killed run
// left; and what a file or directory the run puts in someone else's place
// keeps of them. Two parts judging one place alike is what makes the first
// one's check hold for the second.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orik {

// Whether the entry `st` describes belongs to the user running (the
// effective user), as is_users_own of its owner says.
bool is_users_own(const struct stat& st);

// Whether it belongs to the user running or to root: to no other user, root
// being able to change anything anyway. Only such a link is gone through
// (the kernel's protected-links rule, applied whatever the machine's
// setting), and only such a directory is taken as a place that holds what
// the run writes.
bool users_or_roots(const struct stat& st);

// Whether the user running is in the group `gid`: as the process's effective
// group or one of its supplementary groups.
bool in_users_groups(gid_t gid);

// Whether the group `gid` is the user's own: the user running is in it
// (in_users_groups), and no other account is, by its primary group or as a
// member listed in any entry the group database has with that id (an
// administrator's alias may list others under a second name). A listed
// name is every account of that name (each is given the group as it logs
// in), so a second account named as the user is another member, and a name
// no account has is someone's to come. A group with no entry, or a user
// without an account, is taken as shared: nothing tells who else may be in
// it. Looked up once a group per process.
bool users_private_group(gid_t gid);

// The write bits of the mode of the file or directory open as `fd` (an
// O_PATH descriptor will do), `st` describing it, through which someone
// other than the user running and root may write it: S_IWOTH where others
// may; S_IWGRP where the group class may and holds anyone else. Without an
// ACL that class is the owning group, anyone else's unless it is the user's
// own (users_private_group). With an ACL, the group bits are its mask, and
// anyone else is any user it names other than the user running and root, or
// the owning group or a group it names that is not the user's own. An ACL
// that cannot be read is taken as granting the group class to anyone; a
// file system without ACLs has none. Taking these bits away leaves write to
// no one else.
mode_t others_write_bits(int fd, const struct stat& st);
// Whether there are any: someone other than the user and root may write it.
bool others_may_write(int fd, const struct stat& st);

// Who besides the user running and root may write the file or directory
// open as `fd`, and through what, as others_write_bits found it: said as
// a refusal's reason ("its ACL's entry u:2001:rwx lets bob (uid 2001)
// write it", "its group alice (gid 2000) may write it, which the group
// entry alias lists bob (uid 2001) in", "anyone may write it"), with the
// words of the command that takes that write away, but for the path it
// ends with (none where no command does: an ACL that cannot be read).
// Nothing where no one else may write it.
struct OthersWrite {
    std::string because;
    std::vector<std::string> take_away;
};
std::optional<OthersWrite> others_write(int fd, const struct stat& st);

// The entry of the ACL of the file open as `fd` that lets the user running
// write it but for the ACL's mask, which hides that: its text and the
// mask's ("u:2001:rwx", "r-x"). Nothing where there is none.
struct MaskedWrite {
    std::string entry;
    std::string mask;
};
std::optional<MaskedWrite> masked_write(int fd, const struct stat& st);

// The open directory `dir` belongs to the user running or to root, and no
// one else may write in it (others_may_write): no other user can make,
// rename or remove an entry of it.
bool closed_to_others(int dir);

// The same, or others may write in it only under the sticky bit: no other
// user can rename or remove an entry of it that this user owns.
bool keeps_users_entries(int dir);

// Whether someone other than the user running and root could rename or
// remove the entry `entry` describes in the open directory `dir` (an O_PATH
// descriptor will do), `dir_st` describing that: so change which entry its
// name names, and put one of theirs there. They could where the directory
// is theirs, or where they may write in it (others_may_write), unless its
// sticky bit keeps the entry, the user's or root's, from them.
bool others_may_rename(int dir, const struct stat& dir_st, const struct stat& entry);

// The owner that the sticky bit of the directory `dir_st` describes keeps
// the entry `entry` describes for: another user's entry there, which only
// they may rename or remove, and which no run of the user's takes from them
// (root's neither, though the system would let it). Nothing otherwise.
std::optional<uid_t> kept_for(const struct stat& dir_st, const struct stat& entry);

// Where someone other than the user running and root could change which
// entry `path` ("/"-separated names) names below the open directory `root`,
// as others_may_rename judges each name in the directory holding it, `root`
// and the last name's included: the directory holding the first such name
// (its path below the root, "" for the root) and what describes it, or
// where the directory's sticky bit leaves it to the entry's owner alone, the
// entry. Each name is reached through no link from the one before it; one
// that cannot be (a link on the way, a name missing, "." or "..", a
// directory the user may not search) is told with the system error, at
// that name, and what describes the directory holding it. The last name is
// not looked at in a directory shut to others: whatever stands there, only
// the user and root could change it. Nothing where no one else could.
struct OpenWay {
    std::string below = {};
    struct stat st = {};
    int error = 0;
};
std::optional<OpenWay> way_open_to_others(int root, std::string_view path);

// The same for many paths below one root, each directory on the way gone
// down to and judged once while the paths come in an order that keeps
// those below one directory together (a walk's, a sorted list's): what
// stands judged is held open, one descriptor a level.
class WayJudge {
public:
    // Below the open directory `root`, which must outlive this.
    explicit WayJudge(int root);
    ~WayJudge();
    WayJudge(const WayJudge&) = delete;
    WayJudge& operator=(const WayJudge&) = delete;
    std::optional<OpenWay> open_to_others(std::string_view path);

private:
    struct Level;
    int root_;
    std::vector<Level> levels_;  // the root, then the directories of the last path, outermost first
};

// What a new file put in place of a regular file keeps of it, as careful
// editors keep it: the permission bits (less set-user-id and set-group-id,
// which would make the new content run as whoever owns it) and the group of
// a file of the user's own; and of another user's file its bits, group and
// owner where the directory it is in and the place the run holds it below
// are that same user's (root rewriting a file in a user's home under sudo, a
// container's bind-mounted home, a team mate's checkout), so that it stays
// theirs to use. Another user's file anywhere else keeps nothing: whoever
// laid it there would choose who owns and reads what the run writes.
struct Likeness {
    std::optional<uid_t> owner = {};    // another user's
    std::optional<gid_t> group = {};    // other than the user's own group
    std::optional<unsigned> bits = {};  // without the set-id bits
};
// The likeness of the entry `old` describes in the open directory `dir`,
// held below the open directory `held` (a verb's target, in which another
// user may have made the directories on the way; -1 where the run holds
// `dir` itself): nothing for anything but a regular file.
Likeness likeness_of(int dir, const struct stat& old, int held = -1);
// The likeness of the entry `name` of the open directory `dir`, held below
// `held` likewise: nothing when something other than a regular file stands
// there, and the made_likeness of `dir` when nothing does (a file put there
// is a new one).
Likeness likeness_at(int dir, const char* name, int held = -1);
// Whether a chown failed because the user may not give that owner or group
// (EINVAL: an id the user namespace does not map, as in a container).
bool may_not_give(int err);
// Gives the new file open as `file` (an O_PATH descriptor will do) the owner
// and group `kept` holds, as far as the user may (root can give both,
// another user the group of one they are in), and leaves what they may not
// give as the file was made. The bits are the caller's to give: a file is
// best made with them. Fails with the bare system error.
void give_owner(int file, const Likeness& kept);

// Gives the file open as `file` (one the run made and has not yet put in
// place) what it keeps: the owner and group `kept` holds, as give_owner
// gives them, then the bits `mode` where given, else those `kept` holds;
// without either its bits stay as they are. The one step by which every
// file a run puts in place, or copies, takes its likeness. Fails with the
// bare system error.
void give_likeness(int file, const Likeness& kept, std::optional<unsigned> mode = std::nullopt);

// What an entry the user running makes in the open directory `dir` keeps of
// the place: in a home another user owns (HOME kept under sudo, a
// container's bind-mounted home), that home's owner, and the home's group
// unless `dir` gives its own (set-group-ID), as a file rewritten there keeps
// its owner. Made root's, ~/.config would be closed to every other program
// of the user's that makes its directory there, and a lock file in their
// prefix to every run of theirs. Anywhere else nothing: it stays as it was
// made. No bits: those are the maker's to give. A path call though it takes
// none: the environment names the home.
// [path call]
Likeness made_likeness(int dir);

// Gives the directory or file the user running has just made in the open
// directory `dir`, open as `made` (an O_PATH descriptor will do), the
// made_likeness of `dir`, as give_owner gives it. Never fails: what the user
// may not give stays theirs. A path call as made_likeness is.
// [path call]
void give_made(int made, int dir);

}  // namespace orik
