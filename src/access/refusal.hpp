#pragma once
// A refusal as the user meets it: what stands in the way, the place, whose
// it is, and the ways out, each with the command that takes it where one
// does. Whoever judges a place builds the value; it is worded here alone,
// so that one judgement reads alike in every verb, and every command the
// program advises is made of words, each quoted for the shell, and given
// also as a hint of its own to be pasted as it is.
#include <sys/types.h>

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
// goes with it after ("and to work there under umask 002").
struct Remedy {
    std::string says;
    Command command = {};
    std::string after = {};
};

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

// The fact, then ": " and the remedies joined by ", or ", each command in
// backquotes after "with": "/p belongs to root: make it yours with `sudo
// chown -R 2000 /p`, or run this as root". A command that cannot be said
// safely (a word holding a control character or bytes that are no UTF-8)
// is not offered: its remedy is said without it.
std::string told(const Refusal& refusal);

// One hint a command offered, whose `cmd` is that command as it is to be
// typed: ADVISED_COMMAND, the fact as its message and the remedy as its
// action.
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

// The link at `shown` that is not gone through because another user,
// `owner`, laid it (see users_or_roots): run as that user, or make the link
// yours with `sudo chown -h`.
Refusal link_refusal(uid_t owner, const std::filesystem::path& shown);

// The program as a command run under `sudo` names it: by the full path it
// runs from, since sudo's own PATH (secure_path) seldom holds a user's bin
// directory.
std::string program_for_sudo();

}  // namespace orik
