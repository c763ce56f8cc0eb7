/*
 * Builds the ways out of a refusal, words them, and turns their commands into hints. A Refusal
 * flows through refusal_fact for the fact and through said for each remedy; told joins both into
 * the one text that errors and warnings share, while advised_hints pairs the same wording with a
 * pasteable command line. An error carries its refusal with it, so its hints can be made later. A
 * warning has no such carrier: told_in_warning stores the refusal in a process-wide list under a
 * mutex, and advice_kept reads that list afterwards.
 */
#include "access/refusal.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "access/executable.hpp"
#include "access/shared_dir.hpp"
#include "util/shell_word.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik {

namespace remedy {
namespace {

// The numeric effective id, which chown and setfacl take as it is, so no account name has to be
// looked up.
std::string reader() { return std::to_string(::geteuid()); }

// `program`, then "-R" for a tree, then `rest` and the one path it acts on.
Remedy on_path(std::string says, Command program, bool tree, const Command& rest, const std::string& path,
               std::string after = {}) {
    // The flag goes behind all the program's words, so in "sudo chown -R 1000 /p" it is chown that
    // reads it, not sudo.
    if (tree) program.push_back("-R");
    program.insert(program.end(), rest.begin(), rest.end());
    program.push_back(path);
    // The path was pushed last and is the only place named, hence a count of 1; anything put
    // behind it would break what Remedy says of its last words.
    return Remedy{std::move(says), std::move(program), std::move(after), 1};
}

constexpr const char* kGroupUmask = "and to work there under umask 002";

}  // namespace

Remedy run_as_them(Command for_them) { return {"run this as that user", std::move(for_them)}; }

Remedy run_as_root(Command as_root) { return {"run this as root", std::move(as_root)}; }

Remedy make_yours(const std::string& path, bool tree) {
    return on_path("make it yours", {"sudo", "chown"}, tree, {reader()}, path);
}

Remedy open_yours(const std::string& path) { return on_path("open it", {"chmod"}, false, {"u+w"}, path); }

Remedy open_to_group(const std::string& path, bool tree) {
    return on_path("ask them to open it to the group", {"chmod"}, tree, {"g+w"}, path, kGroupUmask);
}

Remedy share_with_you(const std::string& path, bool tree) {
    return on_path("ask them to share it with you", {"setfacl"}, tree, {"-m", "u:" + reader() + ":rwX"}, path);
}

Remedy widen_mask(const std::string& path, bool tree) {
    return on_path("ask them to widen its ACL's mask", {"setfacl"}, tree, {"-m", "m::rwX"}, path, kGroupUmask);
}

Remedy own_home() { return {"set HOME to a home of yours (as sudo -H does)"}; }

Remedy another_place() { return {"name a place of your own"}; }

Remedy remove_link(const std::string& link) { return {"remove the link", {"rm", link}, {}, 1}; }

Remedy have_them_remove(const std::string& link) {
    if (link.empty()) return {"have them remove it"};
    return {"have them remove it", {"rm", link}, {}, 1};
}

Remedy mount_read_write(const std::string& then) { return {"mount it read-write", {}, then}; }

Remedy clear_immutable(const std::string& path, const std::string& then) {
    return {"clear that", {"sudo", "chattr", "-i", "-a", path}, then};
}

Remedy install_where_shut() {
    return {
        "install it where no other user may write in the module's directories (a prefix shut to them, or a "
        "umask that shuts what the run makes)"};
}

Remedy take_away(Command command) { return {"take that away", std::move(command), {}, 1}; }

}  // namespace remedy

// The bare name stands until the running file's path has been read and found shut to others. A set
// `why` therefore means both that the bare name is used and that the remedy must say what to do
// first; a failure to read the path counts as a reason too, not as an error of the caller's.
Remedy root_command(Command sudo_words, const Command& args) {
    std::string program = "orik-wiki";
    std::optional<std::string> why;
    try {
        const std::filesystem::path running = current_executable();
        why = path_open_to_others(running);
        if (!why) program = running.native();
    } catch (const Error& e) {
        why = "where it runs from cannot be read: " + e.text();
    }
    sudo_words.push_back(std::move(program));
    sudo_words.insert(sudo_words.end(), args.begin(), args.end());
    Remedy remedy = remedy::run_as_root(std::move(sudo_words));
    if (why) remedy.after = fmt::format("once orik-wiki is installed where only root may change it ({})", *why);
    return remedy;
}

std::string refusal_fact(const Refusal& refusal) {
    const std::string place = escape_bytes(refusal.place.native());
    const std::string owner = user_name(refusal.owner);
    std::string fact;
    switch (refusal.what) {
        case Refusal::What::theirs: fact = fmt::format("{} belongs to {}", place, owner); break;
        case Refusal::What::their_link:
            fact = fmt::format("{} is a link owned by {}, and no link of another user's is followed", place, owner);
            break;
        case Refusal::What::yours_shut: fact = fmt::format("{} is yours but closed to writing", place); break;
        case Refusal::What::shut_to_group:
            fact = fmt::format("{} belongs to {} and is closed to its group, which you are in", place, owner);
            break;
        case Refusal::What::in_theirs:
            fact = fmt::format("you may not write in {}, which belongs to {}", place, owner);
            break;
        case Refusal::What::read_only: fact = fmt::format("{} is on a read-only file system", place); break;
        case Refusal::What::immutable:
            fact = fmt::format("{} is marked immutable or append-only, and cannot be replaced", place);
            break;
        case Refusal::What::open_to_others:
            // The mask drops the file type and keeps the set-id and sticky bits: a regular file's
            // 0100664 is shown as 0664.
            fact = fmt::format("{} may be written by other users (mode {:04o})", place, refusal.mode & 07777);
            break;
        // Returns at once, so the reason is not appended a second time below and the other places
        // are not listed.
        case Refusal::What::as_said: return refusal.because;
    }
    if (!refusal.also.empty()) {
        // The added clause must agree with the verb of the fact: "/a belongs to root, as do /b,
        // /c", but "/a is on a read-only file system, as is /b".
        const bool owned = refusal.what == Refusal::What::theirs || refusal.what == Refusal::What::in_theirs;
        const bool one = refusal.also.size() == 1;
        fact += owned ? (one ? ", as does " : ", as do ") : (one ? ", as is " : ", as are ");
        for (std::size_t i = 0; i < refusal.also.size(); ++i)
            fact += (i == 0 ? "" : ", ") + escape_bytes(refusal.also[i].native());
    }
    if (!refusal.because.empty()) fact += ", and " + refusal.because;
    return fact;
}

namespace {

// What the remedy says to do, of all the places where the refusal names
// more than one ("make them yours"), and what goes with it.
std::string said(const Refusal& refusal, const Remedy& remedy) {
    std::string text = remedy.says;
    // Only the whole word is changed: "make it yours" becomes "make them yours", while "widen its
    // ACL's mask" stays, since an "s" follows the match. This runs before `after` is added, so
    // that text keeps its own wording.
    if (!refusal.also.empty())
        for (std::size_t at = 0; (at = text.find(" it", at)) != std::string::npos; at += 3)
            if (at + 3 == text.size() || text[at + 3] == ' ') text.replace(at, 3, " them");
    // A text that opens with a comma attaches directly, as in "mount it read-write, then uninstall
    // it again"; others need the space.
    if (!remedy.after.empty()) text += (remedy.after.starts_with(',') ? "" : " ") + remedy.after;
    return text;
}

// The refusals told in warnings, whose commands the envelope gives.
std::mutex g_kept_mutex;
// Hands out a reference to the shared list, so the caller must hold g_kept_mutex for as long as it
// uses it.
std::vector<Refusal>& kept() {
    static std::vector<Refusal> refusals;
    return refusals;
}

// Paths are compared by their elements, without asking the file system: "/a//b" equals "/a/b", but
// a link and its target are different places.
bool names_place(const Refusal& refusal, const std::filesystem::path& place) {
    return refusal.place == place || std::find(refusal.also.begin(), refusal.also.end(), place) != refusal.also.end();
}

}  // namespace

std::string told(const Refusal& refusal) {
    std::string text = refusal_fact(refusal);
    for (std::size_t i = 0; i < refusal.remedies.size(); ++i)
        text += (i == 0 ? ": " : ", or ") + said(refusal, refusal.remedies[i]);
    return text;
}

Hints advised_hints(const Refusal& refusal) {
    Hints hints;
    for (const Remedy& remedy : refusal.remedies) {
        std::optional<std::string> line = command_line(remedy.command);
        // A remedy without a command line gives no hint, yet told still offers it in words.
        if (!line) continue;
        hints.push_back(
            Hint::info("ADVISED_COMMAND", refusal_fact(refusal)).with_action(said(refusal, remedy)).with_cmd(*line));
    }
    return hints;
}

Hints advised_hints(const Error& e) { return e.refusal() ? advised_hints(*e.refusal()) : Hints{}; }

Error refused(std::string message, Refusal refusal) {
    // Worded before the return statement, where the refusal is moved away: arguments are evaluated
    // in no fixed order, so calling told among them could read an emptied refusal.
    std::string text = told(refusal);
    return Error(std::move(message)).with_refusal(std::make_shared<const Refusal>(std::move(refusal)), std::move(text));
}

Error refused(Refusal refusal) { return refused(std::string(), std::move(refusal)); }

Error retold(Error e, Refusal refusal) {
    std::string text = told(refusal);
    e.with_refusal(std::make_shared<const Refusal>(std::move(refusal)), std::move(text));
    return e;
}

std::string told_in_warning(const Refusal& refusal) {
    std::lock_guard guard(g_kept_mutex);
    kept().push_back(refusal);
    return told(refusal);
}

// Reading leaves the list as it is, so a second call gives the same hints again, plus those of
// warnings told in between.
Hints advice_kept(const Refusal* covered) {
    std::lock_guard guard(g_kept_mutex);
    Hints hints;
    for (const Refusal& refusal : kept()) {
        if (covered && names_place(*covered, refusal.place)) continue;
        for (Hint& hint : advised_hints(refusal))
            if (std::none_of(hints.begin(), hints.end(), [&](const Hint& h) { return h.cmd == hint.cmd; }))
                hints.push_back(std::move(hint));
    }
    return hints;
}

}  // namespace orik
