#include "commands/skills/skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/dir_list.hpp"
#include "access/executable.hpp"
#include "access/fs.hpp"
#include "access/held_place.hpp"
#include "access/open_below.hpp"
#include "access/others_entry.hpp"
#include "access/place_error.hpp"
#include "access/private_dir.hpp"
#include "access/put_in_place.hpp"
#include "access/resolve_below.hpp"
#include "access/temp_copy.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "commands/pkg/change/skills_root.hpp"
#include "output.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands::skills {
namespace fs = std::filesystem;

namespace {

// Shown instead of the real path so the output is the same on every machine.
constexpr const char* SHOWN_DIR = "~/.claude/skills/orik-wiki-cli";
// The executable's directory and this many ancestors at most.
constexpr int LOCAL_SEARCH_DEPTH = 5;


fs::path candidate_path(const fs::path& dir, const std::string& name) { return dir / "skills" / name / "SKILL.md"; }

// The known skills, in their fixed order.
const std::vector<std::string>& known_skills() {
    static const std::vector<std::string> names = {"orik-wiki-cli", "publishing", "installing"};
    return names;
}

// This program's directory in the skills directory.
constexpr const char* kOwnDir = "orik-wiki-cli";

fs::path home() {
    auto home = home_dir();
    if (!home) throw Error("Could not determine home directory; set HOME");
    return *home;
}

// "~/.claude/skills/orik-wiki-cli" under the real home directory.
fs::path skills_dir() { return home() / ".claude" / "skills" / kOwnDir; }

// Everything below the skills directory is reached from its descriptor: a
// link of the user's or root's on the way is gone through (a dotfiles
// checkout), another user's never, since whoever laid it would choose
// where the skills are written and what is removed; nor is another user's
// directory there gone into, whose files are theirs.
constexpr Resolve kBelowRoot{
    .links = Links::users_or_roots, .dirs = Dirs::held_owners, .flags = O_RDONLY | O_DIRECTORY};

// The skills directory ~/.claude/skills, as an install holds it: the home
// as the run was given it, and below it no link of another user's.
BelowGiven skills_root() {
    std::optional<BelowGiven> root = pkg::change::user_skills_root();
    if (!root) throw Error("Could not determine home directory; set HOME");
    return *root;
}

// What stands at `below` in the held skills directory `top`, made where
// `make` says.
Resolved reach(HeldPlace& top, const std::string& below, Make make) {
    Resolve how = kBelowRoot;
    how.make = make;
    return resolve_below(top.get(), below, how);
}

// The refusal `err` of the place `at` below this program's directory in the
// held skills directory `top`, with whose it is and what to do: for the
// whole of that directory where that is in the same hands (a `sudo` run
// that kept HOME made it and every skill in it root's), so that one command
// gives back all the verbs need.
Error refused(HeldPlace& top, int err, const Place& at) {
    UniqueFd own = resolve_fd(top.get(), kOwnDir, kBelowRoot);
    const Place within{own.get(), top.path() / kOwnDir};
    return refusal_error(err, at, &within);
}

// The failure of `found`, a reach below `top` that stopped: another user's
// link or directory as what it is, any other refusal told by the directory
// where it stopped, whose it is and what to do.
Error not_reached(HeldPlace& top, const Resolved& found) {
    if (found.link_owner)
        return orik::refused(link_refusal(*found.link_owner, top.path() / found.stopped, found.link_dir.get()));
    if (found.dir_owner)
        return orik::refused(others_dir_refusal(*found.dir_owner, top.path() / found.stopped, "skill"));
    StopPoint at = stop_point(top.get(), found, kBelowRoot);
    return refused(top, found.error, Place{at.dir.get(), top.path() / at.below, at.name});
}

// Whether the skill's SKILL.md is in place (false without a home directory).
bool is_installed(const std::string& name) {
    try {
        return path_exists(skills_dir() / name / "SKILL.md");
    } catch (const Error&) {
        return false;
    }
}

// No names: all known skills; otherwise the names as given (duplicates kept),
// each of which must be known.
std::vector<std::string> resolve_names(const std::vector<std::string>& names) {
    const auto& known = known_skills();
    if (names.empty()) return known;
    for (const std::string& name : names)
        if (std::find(known.begin(), known.end(), name) == known.end())
            bail("unknown skill '{}'. Available: {}", name, fmt::join(known, ", "));
    return names;
}

// A local copy of a skill, found and judged: read through this descriptor.
struct LocalSkill {
    fs::path path;
    UniqueFd file;  // O_PATH
};

// What the places looked in hold for a skill: the copy taken, and each copy
// passed over, as "<path>: <why>".
struct LocalFind {
    std::optional<LocalSkill> taken;
    std::vector<std::string> passed;
};

// Why the entry `name` of the open directory `dir`, at `shown`, cannot stand
// for the user's own: whose it or the link at its name is; nothing when it
// is theirs, reached through no link of another user's (it is then
// `reached`).
std::optional<std::string> not_own(int dir, const std::string& name, const fs::path& shown, UniqueFd& reached) {
    reached = reach_through_own_links(dir, name);
    struct stat st{};
    if (reached && ::fstat(reached.get(), &st) == 0 && is_users_own(st.st_uid)) return std::nullopt;
    struct stat link{};
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
        !is_users_own(link.st_uid))
        return refusal_fact(link_refusal(link.st_uid, shown, dir));
    if (!reached) return fmt::format("a link of another user's on the way leads to {}", escape_bytes(shown.native()));
    return refusal_fact(Refusal{.what = Refusal::What::theirs, .place = shown, .owner = st.st_uid});
}

// "skills/<name>/SKILL.md" in the open directory `base` (whose path is
// `dir`), taken when it and the two directories holding it are the running
// user's own, reached through no link of another user's: in a directory
// others may write in, another user's text is not the user's copy of the
// skill, nor is a file of the user's that they linked into a directory of
// theirs. A copy there that is not taken is passed over, and said to be.
void look_in(int base, const fs::path& dir, const std::string& name, LocalFind& found) {
    const std::string candidate = "skills/" + name + "/SKILL.md";
    struct stat st{};
    // Only where something is there to pass over (links followed, as the
    // copy would be read).
    if (::fstatat(base, candidate.c_str(), &st, 0) != 0) return;
    UniqueFd at(::fcntl(base, F_DUPFD_CLOEXEC, 3));
    fs::path shown = dir;
    for (const std::string& part : {std::string("skills"), name, std::string("SKILL.md")}) {
        shown /= part;
        UniqueFd next;
        if (std::optional<std::string> why = not_own(at.get(), part, shown, next)) {
            found.passed.push_back(fmt::format("{}: {}", utf8_lossy(candidate_path(dir, name).native()), *why));
            return;
        }
        at = std::move(next);
    }
    found.taken = LocalSkill{candidate_path(dir, name), std::move(at)};
}

void look_at(const fs::path& dir, const std::string& name, LocalFind& found) {
    UniqueFd base = open_dir(dir);
    if (base) look_in(base.get(), dir, name, found);
}

// "skills/<name>/SKILL.md" near the executable (its directory and up to four
// ancestors) or else in the working directory; the copies passed over on
// the way are told.
LocalFind find_local_skill(const std::string& name) {
    LocalFind found;
    try {
        fs::path dir = current_executable().parent_path();
        for (int i = 0; i < LOCAL_SEARCH_DEPTH; ++i) {
            look_at(dir, name, found);
            if (found.taken) return found;
            if (dir == dir.root_path() || !dir.has_parent_path()) break;
            dir = dir.parent_path();
        }
    } catch (const Error&) {
        // Executable unknown: only the working directory is left to look in.
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return found;
    UniqueFd here = open_dir("");
    if (here) look_in(here.get(), cwd, name, found);
    return found;
}

// The skill from the source repository, in place of the copies passed
// over: a failure says they were, since the user may have counted on one.
std::string download(const std::string& name, const std::vector<std::string>& passed, const std::string& api_base) {
    try {
        return fetch_skill(name, api_base);
    } catch (const Error& e) {
        if (passed.empty()) throw;
        std::string text = e.text();
        for (const std::string& copy : passed) text += "; passed over the local copy " + copy;
        throw Error(text);
    }
}

std::string read_local(const LocalSkill& local) {
    std::string text = read_found_file(local.file.get(), local.path);
    if (!utf8_valid(text)) throw Error("stream did not contain valid UTF-8").context("reading " + local.path.string());
    return text;
}

void install(const std::vector<std::string>& requested, const std::string& api_base) {
    std::vector<std::string> names = resolve_names(requested);
    HeldPlace top(skills_root());
    refuse_others_entry(top, "skill");
    Json installed = Json::array();
    for (const std::string& name : names) {
        LocalFind local = find_local_skill(name);
        const std::string instead =
            local.taken ? "using " + utf8_lossy(local.taken->path.native()) + " instead"
                        : fmt::format("downloading the skill instead (to use that copy, copy it to skills/{}/SKILL.md "
                                      "in a directory of yours and run there)",
                                      name);
        for (const std::string& copy : local.passed)
            output::note(fmt::format("note: passed over {}, and only a copy of your own is taken; {}", copy, instead));
        std::string text = local.taken ? read_local(*local.taken) : download(name, local.passed, api_base);
        const std::string below = std::string(kOwnDir) + "/" + name;
        const fs::path shown = top.path() / below;
        Resolved dir = with_context("creating " + shown.string(), [&] {
            top.made();
            Resolved made = reach(top, below, Make::all);
            if (!made) throw not_reached(top, made);
            return made;
        });
        // What a killed install was writing there goes, once its run is over.
        remove_orphaned_temp_copies(dir.fd.get());
        const fs::path file = shown / "SKILL.md";
        with_context("writing " + file.string(), [&] {
            try {
                replace_file_in(dir.fd.get(), "SKILL.md", text);
            } catch (const Error& e) {
                if (!bare_system_error(e)) throw;
                throw refused(top, e.system_errno(), Place{dir.fd.get(), shown});
            }
        });
        installed.push_back(name);
    }
    Json data = Json::object();
    data["installed"] = std::move(installed);
    data["dir"] = SHOWN_DIR;
    output::emit(data);
}

void remove(const std::vector<std::string>& requested) {
    std::vector<std::string> names = resolve_names(requested);
    HeldPlace top(skills_root());
    refuse_others_entry(top, "skill");
    const fs::path shown = top.path() / kOwnDir;
    Json removed = Json::array();
    Resolved own = top.exists() ? reach(top, kOwnDir, Make::nothing) : Resolved{.error = ENOENT};
    if (!own && own.error != ENOENT) throw not_reached(top, own).context("removing " + shown.string());
    if (own) {
        for (const std::string& name : names) {
            const fs::path skill = shown / name;
            // The skill's directory as it was judged is the one emptied; a
            // link or a file at its name goes by its name.
            Resolve how = kBelowRoot;
            how.last = AtLast::kept;
            Resolved found = resolve_below(top.get(), std::string(kOwnDir) + "/" + name, how);
            int err = 0;
            if (found) err = remove_tree_in(own.fd.get(), name, found.fd.get());
            else if (found.error == ENOTDIR || found.error == ELOOP) err = remove_tree_in(own.fd.get(), name);
            else if (found.error == ENOENT) continue;
            else throw not_reached(top, found).context("removing " + skill.string());
            if (err) throw refused(top, err, Place{own.fd.get(), shown, name}).context("removing " + skill.string());
            removed.push_back(name);
        }
        // Only an empty directory goes.
        if (list_sorted_in(own.fd.get()).empty()) ::unlinkat(top.get(), kOwnDir, AT_REMOVEDIR);
    }
    Json data = Json::object();
    data["removed"] = std::move(removed);
    output::emit(data);
}

void list() {
    Json skills = Json::array();
    for (const std::string& name : known_skills()) {
        Json entry = Json::object();
        entry["name"] = name;
        entry["installed"] = is_installed(name);
        skills.push_back(std::move(entry));
    }
    Json data = Json::object();
    data["skills"] = std::move(skills);
    output::emit(data);
}

}  // namespace

void run(const SkillsCommand& command, const std::string& api_base) {
    std::visit(Overloaded{
                   [&](const Install& verb) { install(verb.names, api_base); },
                   [](const Remove& verb) { remove(verb.names); },
                   [](const List&) { list(); },
               },
               command);
}

}  // namespace orik::commands::skills
