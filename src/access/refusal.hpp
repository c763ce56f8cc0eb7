#pragma once
// A refusal as the user meets it: what stands in the way, the place, whose
// it is, and the ways out, each with the command that takes it where one
// does. Whoever judges a place builds the value from the ways out named
// here; it is worded here alone, so that one judgement reads alike in every
// verb, and every command the program advises is made of words, each quoted
// for the shell, and given as a hint of its own to be pasted as it is.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hints/hint.hpp"
#include "util/error.hpp"

namespace orik {

// A command a person is advised to run, as the words it is made of.
using Command = std::vector<std::string>;

// One way out of a refusal, as a person is told it ("make it yours", "run
// this as root"), with the command that takes it where one does, and what
// goes with it after ("and to work there under umask 002"). The command's
// last `paths` words are the places it acts on, to which the same command
// for a place in the same hands adds its own (see covering).
struct Remedy {
    std::string says;
    Command command = {};
    std::string after = {};
    std::size_t paths = 0;

    bool operator==(const Remedy&) const = default;
};

// The ways out, each worded once with the command it builds. Every command
// is safe for whoever follows it: none hands an entry of another user's to
// the one who reads it, or to root, but one below a directory the reader
// owns; one that root runs names as its program only a file that root and
// the reader alone may change; one for another user carries the places the
// run was given. The one each is for follows it once, and the verb goes
// through.
namespace remedy {

// The place is another user's to work in: "run this as that user", with
// the command they paste in a shell of their own where the verb's is known.
Remedy run_as_them(Command for_them = {});
// "run this as root", with the command the reader pastes where the verb's
// is known (see root_command).
Remedy run_as_root(Command as_root = {});
// Root's entry, or another's below a directory of the reader's: "make it
// yours" with `sudo chown [-R] <reader> <path>`.
Remedy make_yours(const std::string& path, bool tree);
// The reader's own, shut to themselves: "open it" with `chmod u+w <path>`.
Remedy open_yours(const std::string& path);
// The owner's, shut to a group the reader is in: "ask them to open it to
// the group" with `chmod [-R] g+w <path>`, and to work there under umask
// 002, so that what they make next is open to it too.
Remedy open_to_group(const std::string& path, bool tree);
// The owner's, in no group of the reader's: "ask them to share it with
// you" with `setfacl [-R] -m u:<reader>:rwX <path>`.
Remedy share_with_you(const std::string& path, bool tree);
// The owner's, whose ACL names the reader but whose mask hides it: "ask
// them to widen its ACL's mask" with `setfacl [-R] -m m::rwX <path>`, and
// to work there under umask 002, which keeps the mask of what they make.
Remedy widen_mask(const std::string& path, bool tree);
// HOME is another user's: "set HOME to a home of yours (as sudo -H does)".
Remedy own_home();
// The place named is another user's, or their link: "name a place of your
// own".
Remedy another_place();
// Another user's link where the reader may remove it: "remove the link"
// with `rm <link>`.
Remedy remove_link(const std::string& link);
// Another user's entry the sticky bit keeps theirs: "have them remove it",
// with the `rm` they run where it is a link.
Remedy have_them_remove(const std::string& link = {});
// A place on a read-only file system: "mount it read-write", then do
// `then` (", then uninstall it again").
Remedy mount_read_write(const std::string& then);
// A file marked immutable or append-only: "clear that" with `sudo chattr
// -i -a <path>`, then do `then`.
Remedy clear_immutable(const std::string& path, const std::string& then);
// A module others may write in: "install it where no other user may write
// in the module's directories".
Remedy install_where_shut();
// Write another user has to a place of the reader's: "take that away" with
// the command that does (see others_write).
Remedy take_away(Command command);

}  // namespace remedy

// The command that runs this program as root: `sudo_words`, the program,
// then `args`. sudo's own PATH (secure_path) seldom holds a user's bin
// directory, so the program is named by the full path it runs from, where
// that file and every directory above it are root's or the reader's and no
// one else may change them (readlink of /proc/self/exe, never a path
// resolved anew); anywhere else a user who may change it could have root
// run anything, and it is named `orik-wiki`, to be installed where only
// root may change it first (the remedy's `after` says so).
Remedy root_command(Command sudo_words, const Command& args);

struct Refusal {
    // What stands in the way, said of the place and its owner.
    enum class What : unsigned char {
        theirs,          // {place} belongs to {owner}
        their_link,      // {place} is a link owned by {owner}, and no link of another user's is followed
        yours_shut,      // {place} is yours but closed to writing
        shut_to_group,   // {place} belongs to {owner} and is closed to its group, which you are in
        in_theirs,       // you may not write in {place}, which belongs to {owner}
        read_only,       // {place} is on a read-only file system
        immutable,       // {place} is marked immutable or append-only, and cannot be replaced
        open_to_others,  // {place} may be written by other users (mode {mode})
        as_said,         // {because}: a fact of no owner or mode
    };
    What what = What::theirs;
    std::filesystem::path place;
    uid_t owner = 0;
    mode_t mode = 0;
    // Why that stops what was asked, where the fact alone does not tell:
    // "a skill is copied only from files of yours".
    std::string because = {};
    // Other places the same is true of, which the commands cover too.
    std::vector<std::filesystem::path> also = {};
    // The ways out, any one of which does.
    std::vector<Remedy> remedies = {};
};

// "{fact}[, as does {also}][, and {because}]" (`because` alone for
// as_said), each place shown byte for byte (controls and bytes that are no
// UTF-8 as "\xNN").
std::string refusal_fact(const Refusal& refusal);

// The fact, then ": " and the remedies in words, joined by ", or ": "/p
// belongs to root: make it yours, or run this as root". The commands are
// the hints' (advised_hints): a text that goes out as JSON would hold them
// escaped, and one that cannot be said safely is offered nowhere.
std::string told(const Refusal& refusal);

// One hint a command offered, whose `cmd` is that command as it is to be
// typed: ADVISED_COMMAND, the fact as its message and the remedy as its
// action. None for a command that cannot be said safely (a word holding a
// control character or bytes that are no UTF-8).
Hints advised_hints(const Refusal& refusal);

// The hints of the refusal `e` carries, none for any other failure.
Hints advised_hints(const Error& e);

// A failure whose message is `message`, followed by the refusal, which it
// keeps for its hints (see Error::refusal).
Error refused(std::string message, Refusal refusal);
// A failure that is the refusal alone: its cause, told after the context
// added ("cannot uninstall acme/tool: /p belongs to root: ...").
Error refused(Refusal refusal);

// The failure `e` told with `refusal` in place of the one it carried.
Error retold(Error e, Refusal refusal);

// The refusal told (see told) in a warning, the run going on: its commands
// are kept for the envelope the command ends with (advice_kept).
std::string told_in_warning(const Refusal& refusal);
// The hints of the refusals told in warnings so far, each command once,
// but those of places `covered` names too (the refusal a run failed with,
// whose commands cover them).
Hints advice_kept(const Refusal* covered = nullptr);

}  // namespace orik
