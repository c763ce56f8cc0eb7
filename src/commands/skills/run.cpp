#include "commands/skills/skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/executable.hpp"
#include "access/fs.hpp"
#include "access/held_place.hpp"
#include "access/open_below.hpp"
#include "access/put_in_place.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "output.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace orik::commands::skills {
namespace fs = std::filesystem;

namespace {

// Shown instead of the real path so the output is the same on every machine.
constexpr const char* SHOWN_DIR = "~/.claude/skills/orik-wiki-cli";
// The executable's directory and this many ancestors at most.
constexpr int LOCAL_SEARCH_DEPTH = 5;


// Anything at the path, a dangling link included.
bool anything_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

fs::path candidate(const fs::path& dir, const std::string& name) { return dir / "skills" / name / "SKILL.md"; }

// The known skills, in their fixed order.
const std::vector<std::string>& known_skills() {
    static const std::vector<std::string> names = {"orik-wiki-cli", "publishing", "installing"};
    return names;
}

// Where the skills directory lies in the home directory.
const fs::path& skills_below_home() {
    static const fs::path below = fs::path(".claude") / "skills" / "orik-wiki-cli";
    return below;
}

fs::path home() {
    auto home = home_dir();
    if (!home) throw Error("Could not determine home directory");
    return *home;
}

// "~/.claude/skills/orik-wiki-cli" under the real home directory.
fs::path skills_dir() { return home() / skills_below_home(); }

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

// The entry `name` of the open directory `dir` as reach_through_own_links
// reaches it, when it is the user's own; none otherwise.
UniqueFd own_entry(int dir, const std::string& name) {
    UniqueFd fd = reach_through_own_links(dir, name);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !is_users_own(st)) return UniqueFd();
    return fd;
}

// "skills/<name>/SKILL.md" in the open directory `base` (whose path is
// `dir`), when it and the two directories holding it are the running
// user's own, reached through no link of another user's: in a directory
// others may write in, another user's text is not the user's copy of the
// skill, nor is a file of the user's that they linked into a directory of
// theirs.
std::optional<LocalSkill> local_skill_in(int base, const fs::path& dir, const std::string& name) {
    UniqueFd skills = own_entry(base, "skills");
    UniqueFd sub = skills ? own_entry(skills.get(), name) : UniqueFd();
    UniqueFd file = sub ? own_entry(sub.get(), "SKILL.md") : UniqueFd();
    if (!file) return std::nullopt;
    return LocalSkill{candidate(dir, name), std::move(file)};
}

std::optional<LocalSkill> local_skill_at(const fs::path& dir, const std::string& name) {
    UniqueFd base = open_dir(dir);
    if (!base) return std::nullopt;
    return local_skill_in(base.get(), dir, name);
}

// "skills/<name>/SKILL.md" near the executable (its directory and up to four
// ancestors) or else in the working directory.
std::optional<LocalSkill> find_local_skill(const std::string& name) {
    try {
        fs::path dir = current_executable().parent_path();
        for (int i = 0; i < LOCAL_SEARCH_DEPTH; ++i) {
            if (auto found = local_skill_at(dir, name)) return found;
            if (dir == dir.root_path() || !dir.has_parent_path()) break;
            dir = dir.parent_path();
        }
    } catch (const Error&) {
        // Executable unknown: only the working directory is left to look in.
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    UniqueFd here = open_dir("");
    if (!here) return std::nullopt;
    return local_skill_in(here.get(), cwd, name);
}

std::string read_local(const LocalSkill& local) {
    std::string text = read_found_file(local.file.get(), local.path);
    if (!utf8_valid(text)) throw Error("stream did not contain valid UTF-8").context("reading " + local.path.string());
    return text;
}

void install(const std::vector<std::string>& requested, const std::string& api_base) {
    std::vector<std::string> names = resolve_names(requested);
    const fs::path home_path = home();
    Json installed = Json::array();
    for (const std::string& name : names) {
        auto local = find_local_skill(name);
        std::string text = local ? read_local(*local) : fetch_skill(name, api_base);
        // The user's own home: each directory missing below it is made
        // through the one before it.
        HeldPlace skill_dir(home_path / skills_below_home() / name);
        int at = with_context("creating " + skill_dir.path().string(), [&] { return skill_dir.get(); });
        const fs::path file = skill_dir.path() / "SKILL.md";
        with_context("writing " + file.string(), [&] { replace_file_in(at, "SKILL.md", text); });
        installed.push_back(name);
    }
    Json data = Json::object();
    data["installed"] = std::move(installed);
    data["dir"] = SHOWN_DIR;
    output::emit(data);
}

void remove(const std::vector<std::string>& requested) {
    fs::path dir = skills_dir();
    std::vector<std::string> names = resolve_names(requested);
    Json removed = Json::array();
    for (const std::string& name : names) {
        fs::path sub = dir / name;
        if (!anything_at(sub)) continue;
        std::error_code ec;
        fs::remove_all(sub, ec);
        if (ec) throw Error(os_error(ec.value())).context("removing " + sub.string());
        removed.push_back(name);
    }
    if (anything_at(dir)) {
        std::error_code ec;
        bool empty = fs::is_empty(dir, ec);
        if (ec) throw Error(os_error(ec.value())).context("reading " + dir.string());
        if (empty) fs::remove(dir, ec);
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
