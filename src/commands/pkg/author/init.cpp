// `pkg init <slug>`: a new package directory with a manifest that passes the
// local validation, a README, the hero brief and, for apps and skills, the
// scripts and a SKILL.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/open_below.hpp"
#include "access/others_entry.hpp"
#include "access/ownership.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/users_links.hpp"
#include "commands/pkg/author/author.hpp"
#include "core/lint/title.hpp"
#include "output.hpp"
#include "util/error.hpp"

namespace orik::commands::pkg::author {
namespace fs = std::filesystem;
namespace {

// Each row pairs a package type with the first tag its manifest gets. check_arguments accepts
// exactly the types listed here and manifest_for looks the tag up, so a new row extends both.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDefaultTags = {{
    {"app", "cli"},
    {"skill", "skill"},
    {"component", "hardware"},
    {"bootstrap", "meta"},
}};

// Becomes docs/HERO.md unchanged for every type. The image path in its last step has to match the
// "hero" path that manifest_for writes.
constexpr std::string_view kHeroBrief =
    "Generate `hero.png` for this folder in Vista Forge. It is the page-header image, reused on the homepage and "
    "the screensaver; the page overlays live stats on its lower third, so the image carries the title and artwork "
    "only.\n"
    "\n"
    "New app/skill heroes MUST come from Vista Forge (the server rejects anything else with VISTA_FORGE_REQUIRED; "
    "Vista Forge stamps provenance into the PNG and exports at 2000x1250):\n"
    "\n"
    "1. `orik-wiki pkg install orik/vista-forge`\n"
    "2. start it (`vista-forge`, port 8846) and open the webview so the human sees it\n"
    "3. pose the hero (the UI, or POST /state), then Generate\n"
    "4. copy `generated/latest.png` here as `docs/hero.png`\n";

// Does nothing but print a line until the author edits it. The escaped quotes and `$PWD` reach the
// file as shell text; `set -e` stops the script at the first command that fails.
constexpr std::string_view kInstallScript =
    "#!/bin/sh\n"
    "set -e\n"
    "\n"
    "# Symlink your install targets back into the module dir so edits\n"
    "# propagate and reinstalls do not clobber, e.g.:\n"
    "#   ln -sfn \"$PWD/bin/run\" \"$HOME/.local/bin/run\"\n"
    "echo \"installed\"\n";

constexpr std::string_view kUninstallScript =
    "#!/bin/sh\n"
    "set -e\n"
    "\n"
    "# Undo what install.sh did (remove the symlinks you created).\n"
    "echo \"uninstalled\"\n";

// Letters, digits and hyphens leave no room for a slash or a dot, so an accepted slug is a single
// directory name and `../x` is refused. The empty case needs its own test because all_of is true
// for an empty range.
bool kebab_case(std::string_view slug) {
    return !slug.empty() && std::all_of(slug.begin(), slug.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// What the arguments come down to once checked. `family` is kept apart from the type because a
// family page still has a type of its own.
struct Shape {
    std::string type;
    bool family = false;
};

// The archetype first: "skillpack" settles the type before --type is looked at.
Shape check_arguments(const std::string& slug, const std::optional<std::string>& type,
                      const std::optional<std::string>& archetype) {
    // Checked first, since the slug becomes a directory name and is copied into the manifest and
    // the suggested command.
    if (!kebab_case(slug)) bail("slug must be lowercase kebab-case (a-z, 0-9, -): got '{}'", slug);
    Shape shape;
    if (archetype && *archetype != "page" && *archetype != "skillpack" && *archetype != "family")
        bail("unknown --archetype '{}'. Use page | skillpack | family.", *archetype);
    if (archetype == "skillpack") {
        shape.type = "skill";
        return shape;
    }
    // The `page` archetype acts like none at all: both leave `family` false and take the type from
    // --type, or `app` by default.
    shape.family = archetype == "family";
    shape.type = type.value_or("app");
    // This check is also what lets manifest_for use its table lookup without testing for the end.
    if (std::none_of(kDefaultTags.begin(), kDefaultTags.end(), [&](const auto& row) { return row.first == shape.type; }))
        bail("--type must be one of: app, skill, component, bootstrap (got '{}')", shape.type);
    return shape;
}

// Fills in what the shape calls for. A `component` gets the tag "hardware" and no discovery
// fields, metadata or scripts; a `skill` gets the discovery fields and scripts; an `app` gets the
// metadata block as well.
Json manifest_for(const std::string& slug, const std::string& title, const Shape& shape) {
    bool is_app = shape.type == "app";
    bool has_scripts = is_app || shape.type == "skill";
    // Dereferences the result directly, so the type must be one that check_arguments has accepted.
    std::string_view tag =
        std::find_if(kDefaultTags.begin(), kDefaultTags.end(), [&](const auto& row) { return row.first == shape.type; })
            ->second;
    Json m = Json::object();
    m["slug"] = slug;
    m["title"] = title;
    m["type"] = shape.type;
    m["version"] = "0.1.0";
    m["description"] = fmt::format("Describe {}: what it does, who it is for, and how to use it.", slug);
    m["tags"] = Json::array({tag});
    m["dependencies"] = Json::object();
    if (has_scripts) {
        m["discovery_triggers"] =
            Json::array({fmt::format("use {}", slug), "replace with a few short everyday phrasings a user would actually say"});
        m["discovery_pitch"] = fmt::format("One line: when should an agent reach for {}?", slug);
        m["sample_prompts"] = Json::array(
            {Json{{"label", "Example"}, {"prompt", fmt::format("a real user utterance that should surface {}", slug)}}});
    }
    // The skill named here is the slug, the same name skill_for puts at the top of SKILL.md.
    if (is_app)
        m["metadata"] = {{"activate",
                          {{"kind", "bridge"},
                           {"skill", slug},
                           {"requires", Json::array()},
                           {"verbPrefixes", Json::array()}}}};
    // These paths are relative to the package directory and must match the script names `init`
    // writes.
    if (has_scripts) m["scripts"] = {{"install", "./install.sh"}, {"uninstall", "./uninstall.sh"}};
    if (shape.family) m["family"] = {{"members", Json::array()}};
    m["hero"] = {{"path", "docs/hero.png"}};
    return m;
}

// The slug, argument {1}, is used twice, so the placeholders are numbered; the order of the
// arguments at the end matters.
std::string readme_for(const std::string& slug, const std::string& title, const std::string& type) {
    return fmt::format(
        "# {0}\n"
        "\n"
        "{1} is a new {2} on the Orik wiki. Replace this with a real description of what it does, who it is for, and "
        "how to use it. Add at least two screenshots of it in action, and add the hero image described in "
        "docs/HERO.md.\n"
        "\n"
        "## Usage\n"
        "\n"
        "Describe how to install and use {1} here.\n",
        title, slug, type);
}

std::string skill_for(const std::string& slug, const std::string& title) {
    return fmt::format(
        "---\n"
        "name: {}\n"
        "description: When to invoke this skill (Claude reads this to decide). Replace me.\n"
        "---\n"
        "\n"
        "# {}\n"
        "\n"
        "What this skill does and how to use it.\n",
        slug, title);
}

// NEXT_STEP comes first for every shape. `--archetype family --type skill` gets all three hints,
// while `skillpack` gets NEXT_STEP and APP_SKILL_LOCATION.
Hints init_hints(const std::string& slug, const Shape& shape) {
    Hints hints;
    hints.push_back(Hint::info("NEXT_STEP", fmt::format("scaffolded {} '{}' in ./{}/", shape.type, slug, slug))
                        .with_action("generate docs/hero.png in Vista Forge (see docs/HERO.md; new app/skill heroes "
                                     "must carry its provenance stamp), fill in the README and description, then lint")
                        .with_cmd(fmt::format("cd {} && orik-wiki pkg lint", slug)));
    if (shape.family)
        hints.push_back(Hint::warn("FAMILY_WIRING_PENDING",
                                   "the family child-linking endpoints are not live yet; the manifest carries an "
                                   "empty family.members stub for now"));
    if (shape.type == "skill")
        hints.push_back(
            Hint::info("APP_SKILL_LOCATION",
                       fmt::format("'{0}' is a STANDALONE skill package (its own wiki page). If you actually want a "
                                   "skill FOR an app you're building, do NOT make a separate package -- put it in "
                                   "that app's repo as skills/{0}/SKILL.md and it ships with the app. Standalone "
                                   "skill packages are only for reusable, cross-app skills (e.g. orik/google).",
                                   slug))
                .with_action("app skill -> move it into <app>/skills/<name>/SKILL.md and delete this package; "
                             "reusable cross-app skill -> keep this"));
    return hints;
}

// The scaffold may already hold links of its author's (--force): those on
// the way to a file are followed only while they stay inside the scaffold,
// so a docs/ that links elsewhere never receives HERO.md, and one another
// user laid is never gone through; a link at the file's own name is
// replaced, never written through.
void write_scaffold_file(const HeldDir& root, const std::string& relative, std::string_view contents,
                         std::optional<unsigned> mode) {
    std::optional<FileSpot> place = spot_through_own_links(root.fd.get(), relative, AtLast::kept);
    // A failed lookup leaves its reason in errno, so it is thrown before another call can
    // overwrite it.
    if (!place) throw_errno(errno);
    // Compares the directory actually opened, not the path text, because a link on the way may
    // lead elsewhere. If `docs` does, the message names `docs` as what leads outside.
    if (!lies_within(place->dir.get(), root.fd.get()))
        bail("not writing {}: {} leads outside {}", (root.path / relative).string(),
             fs::path(relative).parent_path().string(), root.path.string());
    const Place at{place->dir.get(), (root.path / relative).parent_path(), place->name};
    // Writes through the descriptor that was just checked, so the directory tested and the one
    // written to are the same.
    on_place(at, [&] { replace_file_in(place->dir.get(), place->name, contents, mode); });
}

void write_file(const HeldDir& root, const std::string& relative, std::string_view contents) {
    // Passes no mode, leaving the permissions to replace_file_in; only the scripts ask for a fixed
    // one.
    write_scaffold_file(root, relative, contents, std::nullopt);
}

// Created with exactly 0755 whatever the file-creation mask.
void write_script(const HeldDir& root, const std::string& relative, std::string_view contents) {
    write_scaffold_file(root, relative, contents, 0755);
}

// The files `init` writes, in order.
std::vector<std::string> file_list(bool with_scripts, bool with_skill) {
    // Only a report: nothing is written from this list, so it must be kept in step with the writes
    // in `init`. A component gives three names, an app or skill six.
    std::vector<std::string> files = {"package.json", "README.md", "docs/HERO.md"};
    if (with_scripts) files.insert(files.end(), {"install.sh", "uninstall.sh"});
    if (with_skill) files.emplace_back("SKILL.md");
    return files;
}

// ./<slug>, made when it is missing and held from then on: a link there is
// gone through only when the user owns it. One that is there already must
// be empty, unless `force`, and the user's (or root's). Fails with the
// system error, naming the place.
HeldDir scaffold_dir(const HeldDir& here, const std::string& slug, bool force) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;
    // Tried before any mkdir, so a directory that is already there can be told from one this run
    // makes.
    HeldDir root{open_through_own_links(here.fd.get(), slug, kFlags), here.path / slug};
    // Told with whose the directory refused is, where it refused (a
    // checkout a root step of a CI job made).
    auto failed = [&](const Place& at) {
        // Copied first, because building the message below could change errno.
        const int err = errno;
        return refusal_error(err, at).context(fmt::format("making the package directory {}", root.path.string()));
    };
    const Place in_here{here.fd.get(), here.path, slug};
    // Has to be recorded before the second open, after which the descriptor is set in either case.
    // It decides whether the emptiness check applies.
    bool found = static_cast<bool>(root.fd);
    if (!found && errno == ENOENT) {
        // EEXIST is no failure here: something took the name after the first open, and the open
        // that follows decides whether it can be used. The 0777 is narrowed by the file-creation
        // mask.
        if (::mkdirat(here.fd.get(), slug.c_str(), 0777) != 0 && errno != EEXIST) throw failed(in_here);
        root.fd = open_through_own_links(here.fd.get(), slug, kFlags);
    }
    // Catches both a first open that failed for a reason other than a missing entry and a second
    // open that failed.
    if (!root.fd) throw failed(in_here);
    // One another user made, before the run or as it made its own, stays
    // theirs to change under the user's files: refused before --force is
    // offered, which could not help.
    struct stat st{};
    // Asks the held descriptor rather than the name, so the owner checked is that of the directory
    // the files will go into.
    if (::fstat(root.fd.get(), &st) != 0) throw failed(in_here);
    if (!users_or_roots(st))
        refuse_others_entry(root.path, OthersEntry{.owner = st.st_uid}, "scaffolding");
    // Opening "." again gives the listing a read position of its own and leaves that of root.fd
    // alone.
    if (found && !force && !list_sorted(::openat(root.fd.get(), ".", kFlags | O_CLOEXEC)).empty())
        bail("{} already exists and is not empty. Re-run with --force to scaffold into it.", root.path.string());
    // Made ahead of docs/HERO.md. An entry already called `docs` passes as EEXIST, even when it is
    // a link; write_scaffold_file then judges where that leads.
    if (::mkdirat(root.fd.get(), "docs", 0777) != 0 && errno != EEXIST)
        throw failed(Place{root.fd.get(), root.path, "docs"});
    return root;
}

}  // namespace

void init(const std::string& slug, const std::optional<std::string>& type, const std::optional<std::string>& archetype,
          const std::optional<std::string>& title, bool force) {
    // Bad arguments end the command before any directory is touched. A failure later on leaves the
    // files written so far, and a second run then needs --force because the directory is no longer
    // empty.
    Shape shape = check_arguments(slug, type, archetype);
    HeldDir target = scaffold_dir(hold_working_dir(), slug, force);

    // A title that was given is used as it stands, even an empty one; only a missing one is
    // derived from the slug.
    std::string shown_title = title ? *title : core::lint::humanize_title(slug);
    // The same rule as in manifest_for. If the two drifted apart, the manifest could name scripts
    // that were never written.
    bool has_scripts = shape.type == "app" || shape.type == "skill";
    write_file(target, "package.json", dump_pretty(manifest_for(slug, shown_title, shape)) + "\n");
    write_file(target, "README.md", readme_for(slug, shown_title, shape.type));
    write_file(target, "docs/HERO.md", kHeroBrief);
    if (has_scripts) {
        write_script(target, "install.sh", kInstallScript);
        write_script(target, "uninstall.sh", kUninstallScript);
        // Goes with the scripts, so an app gets a SKILL.md too, not just a skill.
        write_file(target, "SKILL.md", skill_for(slug, shown_title));
    }

    // Built only after every write has succeeded. The archetype is null when none was given, and
    // has_scripts is passed twice because the scripts and SKILL.md come together.
    Json data = {{"created", target.path.string()},
                 {"slug", slug},
                 {"type", shape.type},
                 {"archetype", archetype ? Json(*archetype) : Json()},
                 {"files", file_list(has_scripts, has_scripts)}};
    output::emit(data, init_hints(slug, shape));
}

}  // namespace orik::commands::pkg::author
