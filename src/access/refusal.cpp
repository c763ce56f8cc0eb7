#include "access/refusal.hpp"

#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "access/executable.hpp"
#include "util/path_parts.hpp"
#include "util/shell_word.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik {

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
            fact = fmt::format("{} may be written by other users (mode {:04o})", place, refusal.mode & 07777);
            break;
        case Refusal::What::as_said: return refusal.because;
    }
    if (!refusal.also.empty()) {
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
// more than one: "make them yours".
std::string says(const Refusal& refusal, const Remedy& remedy) {
    std::string text = remedy.says;
    if (refusal.also.empty()) return text;
    for (std::size_t at = 0; (at = text.find(" it", at)) != std::string::npos; at += 3)
        if (at + 3 == text.size() || text[at + 3] == ' ') text.replace(at, 3, " them");
    return text;
}

// "{says} with `{command}` {after}", the command left out where it cannot
// be said safely.
std::string said(const Refusal& refusal, const Remedy& remedy) {
    std::string text = says(refusal, remedy);
    if (std::optional<std::string> line = command_line(remedy.command)) text += " with `" + *line + "`";
    if (!remedy.after.empty()) text += " " + remedy.after;
    return text;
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
        if (!line) continue;
        std::string action = says(refusal, remedy);
        if (!remedy.after.empty()) action += " " + remedy.after;
        hints.push_back(Hint::info("ADVISED_COMMAND", refusal_fact(refusal)).with_action(action).with_cmd(*line));
    }
    return hints;
}

Hints advised_hints(const Error& e) { return e.refusal() ? advised_hints(*e.refusal()) : Hints{}; }

Error refused(std::string message, Refusal refusal) {
    std::string text = told(refusal);
    return Error(std::move(message)).with_refusal(std::make_shared<const Refusal>(std::move(refusal)), std::move(text));
}

Error refused(Refusal refusal) { return refused(std::string(), std::move(refusal)); }

Error retold(Error e, Refusal refusal) {
    std::string text = told(refusal);
    e.with_refusal(std::make_shared<const Refusal>(std::move(refusal)), std::move(text));
    return e;
}

Refusal link_refusal(uid_t owner, const std::filesystem::path& shown) {
    // A trailing "/" would have chown go through the link to what it leads to.
    const std::filesystem::path link = plain_dir(shown);
    return Refusal{.what = Refusal::What::their_link,
                   .place = shown,
                   .owner = owner,
                   .remedies = {{"run this as that user"},
                                {"make the link yours", {"sudo", "chown", "-h", std::to_string(::geteuid()), link}}}};
}

std::string program_for_sudo() {
    try {
        return current_executable().native();
    } catch (const Error&) {
        // Unknown: the name the user knows it by is the best that is left.
        return "orik-wiki";
    }
}

}  // namespace orik
