// The named hints verbs add after a successful request.
#include <algorithm>

#include <fmt/format.h>

#include "hints/catalog.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::hints::catalog {

namespace {

// Commands built with this text must be edited before they run; the angle brackets mark the part
// to fill in.
constexpr std::string_view PLACEHOLDER_REFERENCE = "<owner>/<slug>";
// Deprecation notes are cut to this many characters in a list entry, and at
// most this many entries are listed.
constexpr std::size_t NOTE_CHARS = 60;
// Limits the entries spelled out, not the count in the message: with 11 deprecated rows the hint
// says 11 and lists the first 8.
constexpr std::size_t LISTED_ENTRIES = 8;

// The result is a view into the caller's string when a reference is given, so it must be used
// while that string is alive. The fallback views a constant and has no such limit.
std::string_view or_placeholder(const Reference& reference) {
    return reference ? std::string_view(*reference) : PLACEHOLDER_REFERENCE;
}

// The limit applies to the note alone, so the label that identifies the package or version stays
// whole. Cutting by characters avoids splitting a multi-byte one.
std::string entry(std::string_view label, std::string_view note) {
    return fmt::format("{} ({})", label, utf8_truncate(note, NOTE_CHARS));
}

std::string first_entries(const std::vector<std::string>& entries) {
    // Taking the smaller of the two sizes keeps the end iterator inside the vector for short
    // lists. The cast is there because iterator offsets are signed.
    std::vector<std::string> shown(entries.begin(),
                                   entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), LISTED_ENTRIES)));
    return read::join(shown, "; ");
}

// The text of `key` when it is present and not blank.
std::optional<std::string> note(const Json& el, std::string_view key) {
    auto t = read::text(el, key);
    // Callers treat the presence of a note as the deprecation mark itself, so a blank string must
    // count as not deprecated.
    if (!t || read::blank(*t)) return std::nullopt;
    return t;
}

}  // namespace

std::optional<Hint> empty_repo(std::string_view reference, std::uint64_t files) {
    if (files != 0) return std::nullopt;
    return Hint::info("NEXT_STEP", fmt::format("{} has no files yet (empty repo)", reference))
        .with_action("add your first file and push it")
        .with_cmd(fmt::format("orik-wiki repo push {} --files README.md -m \"initial commit\"", reference));
}

std::optional<Hint> declare_deps(const Json& manifest, std::string_view type) {
    if (type != "bootstrap" && type != "app") return std::nullopt;
    const Json* deps = read::member(manifest, "dependencies");
    // An object with at least one entry is enough to stay silent, and the entries themselves are
    // not checked. A missing member, an empty object or another type such as an array leads to the
    // hint.
    if (deps && deps->is_object() && !deps->empty()) return std::nullopt;
    // The two "{}" are an empty JSON object, not placeholders.
    return Hint::info("DECLARE_DEPS",
                      "dependencies is empty {}. If this package needs other wiki packages, declare each as an "
                      "owner-qualified \"<owner>/<slug>\": \"<version>\" -- the deps linter only catches code imports "
                      "(not tool/runtime or wiki-package deps), and this is the field AIs forget most. If it is "
                      "genuinely standalone, {} is correct.")
        .with_action("fill in dependencies in package.json (owner-qualified), or confirm it's standalone");
}

std::optional<Hint> skill_layout(std::uint64_t user, std::uint64_t dev, std::uint64_t publish,
                                 const Reference& reference) {
    if (user == 0 && dev == 0 && publish == 0) return std::nullopt;
    // Built before the split so that both forms of the hint carry the same three counts, zeros
    // included.
    Json data = {{"user", user}, {"dev", dev}, {"publish", publish}};
    // With user skills alone, for example 3, 0 and 0, the advice is where other kinds of skill
    // belong. As soon as dev or publish is nonzero, the second form explains how to push them,
    // even when user is 0.
    if (dev == 0 && publish == 0)
        return Hint::info("SKILL_LAYOUT", fmt::format("shipped {} user skill(s) in the install tarball", user))
            .with_action("build/debug/test skills go in dev-skills/, app->wiki publish skills in publish-skills/ -- "
                         "both are auto-excluded from the tarball and belong in the source repo (repo push), so you "
                         "don't ship them to every install")
            .with_data(std::move(data));
    // Names just the directories that had skills counted, so the suggested push does not mention
    // one with nothing in it. Counts of 0, 2 and 0 give "--files dev-skills".
    std::vector<std::string> dirs;
    if (dev != 0) dirs.emplace_back("dev-skills");
    if (publish != 0) dirs.emplace_back("publish-skills");
    return Hint::info("SKILL_LAYOUT",
                      fmt::format("shipped {} user skill(s); kept {} dev + {} publish skill(s) out of the install "
                                  "tarball (source-only)",
                                  user, dev, publish))
        .with_action("dev-skills/ + publish-skills/ are SOURCE: they reach the wiki only via a source push (the git "
                     "repo / Files tab), never the tarball, and publish does not push them. Push them so the page's "
                     "Skills tab shows them:")
        .with_cmd(fmt::format("orik-wiki repo push {} --files {} -m \"add dev/publish skills\"",
                              or_placeholder(reference), read::join(dirs, " ")))
        .with_data(std::move(data));
}

std::optional<Hint> truncated_list(const Json& body, std::string_view base_command) {
    const Json* list = read::result_list(body, {"results", "pages", "items", "discussions", "prs", "versions"});
    if (!list) return std::nullopt;
    std::optional<std::uint64_t> total;
    // The keys are tried in order and the first usable count ends the search, so "total" takes
    // precedence over "count". The assignment inside the condition is intended; if no key matches,
    // total stays empty.
    for (std::string_view key : {"total", "total_count", "count", "matched"})
        if ((total = read::count(read::member(body, key)))) break;
    std::uint64_t shown = list->size();
    // Without a stated total nothing can be called truncated. With 20 rows and a total of 120 the
    // hint reads "showing 20 of 120" and suggests --limit 120; with 120 rows it stays silent.
    if (!total || shown >= *total) return std::nullopt;
    return Hint::info("TRUNCATED_LIST", fmt::format("showing {} of {}", shown, *total))
        .with_action("re-run with a higher --limit and --json to get the full set")
        .with_cmd(fmt::format("{} --limit {} --json", base_command, *total))
        .with_data(Json{{"shown", shown}, {"total", *total}});
}

Hint whoami_context(const std::optional<std::string>& user, const Json& orgs) {
    std::vector<std::string> names;
    // Anything but an array, null included, leaves the list empty and leads to the "no org
    // memberships" wording.
    if (orgs.is_array()) {
        for (const Json& el : orgs) {
            std::optional<std::string> name;
            if (el.is_string()) name = el.get<std::string>();
            // A plain string element has already set the name, so the keys matter just for other
            // elements. Among them the order is the preference: "handle" is read when "name" gives
            // no text, and "slug" after that.
            for (std::string_view key : {"name", "handle", "slug"})
                if (!name) name = read::text(el, key);
            // Elements that yield no name are dropped, so the number in the message counts named
            // organisations and can be lower than the array's size.
            if (name && !name->empty()) names.push_back(std::move(*name));
        }
    }
    std::string who = user.value_or("you");
    // The names are copied here because they are still needed for the message below. With no
    // memberships "orgs" is an empty array rather than absent.
    Json data = {{"orgs", names}};
    if (names.empty())
        return Hint::info("WHOAMI_CONTEXT", fmt::format("authenticated as {}; no org memberships", who))
            .with_data(std::move(data));
    return Hint::info("WHOAMI_CONTEXT", fmt::format("authenticated as {}; member of {} org(s): {}", who,
                                                    names.size(), read::join(names, ", ")))
        .with_action("publish or own pages under one with --org <name>")
        .with_data(std::move(data));
}

std::optional<Hint> discussion_image(const Json& body) {
    const Json* subject = read::member(body, "discussion");
    // The created issue may be wrapped in "discussion" or be the body itself; both shapes are read
    // through the same pointer.
    if (!subject) subject = &body;
    std::optional<std::uint64_t> ordinal;
    // The issue's own number is preferred, and the page-wide counts below are consulted just when
    // it is missing. A number of 7 beside a count of 1 therefore gives no hint.
    for (std::string_view key : {"number", "discussion_number", "seq", "index"})
        if (!ordinal) ordinal = read::count(read::member(subject, key));
    for (std::string_view key : {"page_discussion_count", "discussion_count", "count", "total"})
        if (!ordinal) ordinal = read::count(read::member(body, key));
    // An unknown position counts as a possible first issue, so the hint is still given. Values 0
    // and 1 give it too, and 2 is the first that suppresses it.
    if (ordinal && *ordinal > 1) return std::nullopt;
    return Hint::info("AFFORDANCE_REVEAL", "you can attach a screenshot to an issue or reply with --image")
        .with_action("screenshots make a report land; add one when it helps")
        .with_cmd("orik-wiki issue comment <id> -b \"...\" --image <path>");
}

std::optional<Hint> ownership_context(std::string_view owner, std::string_view slug, bool first_publish,
                                      bool org_given) {
    // Either condition is enough to stay silent: a later publish is not the moment of creation,
    // and a given organisation makes the "personal" wording wrong.
    if (!first_publish || org_given) return std::nullopt;
    return Hint::info("OWNERSHIP_CONTEXT", fmt::format("created under {}/ (personal): only you can edit it", owner))
        .with_action("if others will collaborate, create or transfer it under an org")
        .with_cmd(fmt::format("orik-wiki repo transfer {}/{} --to-org <org>", owner, slug));
}

std::optional<Hint> app_skill_location(std::string_view slug, std::string_view type, bool first_publish) {
    if (type != "skill" || !first_publish) return std::nullopt;
    return Hint::info("APP_SKILL_LOCATION",
                      fmt::format("published a STANDALONE skill package. If '{0}' is a skill FOR a specific app "
                                  "you're building, it belongs in that app's repo as skills/{0}/SKILL.md (it ships "
                                  "with the app) -- not as its own package. Standalone skill packages are only for "
                                  "reusable, cross-app skills (e.g. orik/google).",
                                  slug))
        .with_action("app skill -> add it to <app>/skills/<name>/SKILL.md and remove this package; reusable "
                     "cross-app skill -> keep this");
}

std::optional<Hint> search_sort_reveal(const Json& body, bool sort_chosen) {
    if (sort_chosen) return std::nullopt;
    const Json* list = read::result_list(body, {"results", "pages", "items"});
    // Reordering one or two rows tells the user little, so three is the smallest list that gets
    // the hint.
    if (!list || list->size() <= 2) return std::nullopt;
    return Hint::info("SORT_OPTIONS", "ranked by relevance (best text match); you can re-order the results")
        .with_action("--sort installs = most-adopted first (popularity/trust; rows show installs_30d); --sort recent "
                     "= newest / last-updated first. Compose with --limit for a top-N.")
        .with_cmd("orik-wiki discover search -q <q> --sort installs");
}

std::optional<Hint> search_deprecated_reveal(const Json& body) {
    const Json* list = read::result_list(body, {"results", "pages", "items"});
    if (!list) return std::nullopt;
    std::vector<std::string> entries;
    for (const Json& el : *list) {
        // The note is read per row, and rows without one are skipped before any label is built.
        auto deprecated = note(el, "latest_deprecated");
        if (!deprecated) continue;
        // The member that exists decides, even when it is not text.
        std::string name = "?";
        // Testing for the member rather than for text means a numeric "slug" gives "?" and does
        // not fall through to "name".
        if (const Json* slug = read::member(el, "slug")) name = slug->is_string() ? slug->get<std::string>() : "?";
        else if (const Json* n = read::member(el, "name")) name = n->is_string() ? n->get<std::string>() : "?";
        auto owner = read::text(el, "owner");
        // The owner is a prefix when known: owner "acme" and slug "tool" give "acme/tool", and
        // without an owner the label is just "tool".
        entries.push_back(entry(owner ? *owner + "/" + name : name, *deprecated));
    }
    if (entries.empty()) return std::nullopt;
    // Raised as a warning, unlike the informational hints above, because picking one of these rows
    // means adopting a deprecated release.
    return Hint::warn("DEPRECATED_IN_RESULTS", fmt::format("{} result(s) have a DEPRECATED latest release: {}",
                                                           entries.size(), first_entries(entries)))
        .with_action("prefer a maintained alternative; `orik-wiki pkg info <ref>` shows the deprecation + version "
                     "history");
}

std::optional<Hint> changelog_deprecated_reveal(const Json& body) {
    const Json* versions = read::member(body, "versions");
    // The type is checked before the loop because iterating an object would visit its values as
    // though they were versions.
    if (!versions || !versions->is_array()) return std::nullopt;
    std::vector<std::string> entries;
    for (const Json& el : *versions)
        if (auto deprecated = note(el, "deprecated"))
            entries.push_back(entry(read::text(el, "version").value_or("?"), *deprecated));
    if (entries.empty()) return std::nullopt;
    return Hint::warn("DEPRECATED_IN_RESULTS", fmt::format("{} listed version(s) are DEPRECATED: {}", entries.size(),
                                                           first_entries(entries)));
}

}  // namespace orik::hints::catalog
