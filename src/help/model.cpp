/*
 * Holds the catalogue of commands as compile-time tables and turns it, on request, into Pillar and
 * Verb values or JSON. Each VerbRow table lists the verbs of one group; PILLARS gives the groups
 * their names and order, and META stands apart with a function of its own. Both pillars() and
 * meta() go through build(), so the two have the same shape, and the to_json overloads nest verbs
 * inside their pillar. No state is kept, and nothing here runs a command or checks that one
 * exists: the rows are text that has to be kept in step with the commands by hand.
 */
#include "help/model.hpp"

#include <span>

namespace orik::help::model {
namespace {

// The analog of a command that has no equivalent elsewhere (an em dash).
constexpr const char* NONE = "\xE2\x80\x94";

// All three fields are plain strings, so their order in a row matters: swapping summary and analog
// still compiles. A row with only two strings compiles as well and leaves analog null, which is
// why NONE is written out where there is no counterpart.
struct VerbRow {
    const char* name;
    const char* summary;
    const char* analog;
};

// `verbs` only points at a table and takes its length from the array, so a verb added to a table
// needs no count changed. The tables must outlive the row, which holds because they are constants
// of this file.
struct PillarRow {
    const char* name;
    const char* summary;
    const char* analog;
    std::span<const VerbRow> verbs;
};

// Rows come out in the order written here. Delete and undelete stand in PAGE too, as separate rows
// with nothing tying them together, so a change in what they do has to be made in both tables.
constexpr VerbRow REPO[] = {
    {"clone", "files-only working copy of a page (no .git)", "git clone"},
    {"download", "one-shot whole-repo ZIP, streamed", "git archive"},
    {"commit", "commit staged file changes", "git commit"},
    {"push", "push committed files to the page", "git push"},
    {"pull", "pull the latest page files", "git pull"},
    {"show", "print a file at a ref", "git show"},
    {"log", "commit history", "git log"},
    {"status", "working state of a page repo", "git status"},
    {"rename", "rename a page slug", "git mv"},
    {"rm", "remove a file from the repo", "git rm"},
    {"delete", "soft-delete a page (--hard +confirm)", "gh repo delete"},
    {"undelete", "restore a soft-deleted page", NONE},
    {"contributors", "list contributors", "git shortlog"},
    {"transfer", "transfer a page to an org/user", "gh repo transfer"},
    {"reindex", "rebuild the page index (admin)", NONE},
    {"fork", "fork a page under your own owner", "gh repo fork"},
};

// A verb name is unique within its table but not across tables: "list" is here and also in
// RELEASE, ISSUE and PR, among others. A verb is therefore identified by its pillar and name
// together. Analogs may carry placeholders such as <pkg>, which are passed on as written.
constexpr VerbRow PKG[] = {
    {"install", "install packages with dependencies", "npm install"},
    {"add", "add a package to the local manifest", "npm install <pkg>"},
    {"uninstall", "remove a package and prune orphans", "npm uninstall"},
    {"update", "update installed packages", "npm update"},
    {"outdated", "show packages with newer versions", "npm outdated"},
    {"list", "list installed packages", "npm ls"},
    {"why", "explain why a package is installed", "npm why"},
    {"link", "point a slug at a local checkout", "npm link"},
    {"unlink", "restore a linked slug", "npm unlink"},
    {"publish", "publish the current dir to the registry", "npm publish"},
    {"init", "scaffold a new page/package directory", "npm init"},
    {"build", "show the build plan/recipe for a version", NONE},
    {"pack", "build a tarball without uploading", "npm pack"},
    {"lint", "run the pre-publish linter", "npm publish --dry-run"},
    {"version", "bump the manifest version", "npm version"},
    {"dist-tag", "manage dist-tags", "npm dist-tag"},
    {"deprecate", "deprecate a version", "npm deprecate"},
    {"notes", "set release notes for a version", NONE},
    {"audit", "deprecation report for installs", "npm audit"},
    {"ci", "clean reinstall from the lockfile", "npm ci"},
    {"bootstrap", "install the orik-core meta-package", NONE},
    {"vouch", "signal community trust for a package", NONE},
    {"verify", "verify an install's integrity + signature", NONE},
    {"info", "package metadata", "npm info"},
    {"changelog", "per-version changelog feed (--since = what you missed)", NONE},
    {"view", "full metadata for a version", "npm view"},
    {"search", "full-text search the registry", "npm search"},
    {"secrets-list", "list a package's configured secrets", NONE},
};

// Flags named in a summary, such as --confirm for "delete", are only words to the reader. Nothing
// here parses them, so a renamed flag has to be changed in the text as well.
constexpr VerbRow RELEASE[] = {
    {"create", "create a release for a page", "gh release create"},
    {"upload", "upload a per-platform asset", "gh release upload"},
    {"download", "download a release asset", "gh release download"},
    {"list", "list releases", "gh release list"},
    {"assets", "list a version's downloadable assets", NONE},
    {"view", "view a release", "gh release view"},
    {"notes", "set release notes", "gh release edit --notes"},
    {"edit", "edit a release's title/changelog", "gh release edit"},
    {"platform", "re-tag an asset's platform", NONE},
    {"verify", "verify an asset's integrity", NONE},
    {"delete-asset", "delete a single release asset", "gh release delete-asset"},
    {"delete", "delete a whole release (--confirm)", "gh release delete"},
};

// Analogs are not unique: "triage" and "edit" both give "gh issue edit". They serve as a hint for
// the reader and cannot be used as a key to find a verb.
constexpr VerbRow ISSUE[] = {
    {"create", "open an issue", "gh issue create"},
    {"list", "list issues", "gh issue list"},
    {"view", "view an issue + replies", "gh issue view"},
    {"comment", "reply to an issue", "gh issue comment"},
    {"edit-comment", "edit one of an issue's replies", "gh issue comment --edit"},
    {"delete-comment", "delete a reply, leaving a tombstone", "gh issue comment --delete"},
    {"answer", "mark a reply as the answer", NONE},
    {"triage", "pin/lock/status/labels", "gh issue edit"},
    {"close", "close an issue (status=closed)", "gh issue close"},
    {"reopen", "reopen a closed issue", "gh issue reopen"},
    {"subscribe", "subscribe to an issue (--default to reset)", "gh issue subscribe"},
    {"mute", "mute an issue's notifications", NONE},
    {"react", "high-five an issue", NONE},
    {"edit", "edit an issue body", "gh issue edit"},
    {"delete", "delete a whole issue (--confirm)", "gh issue delete"},
};

// Every row but "revert" names a counterpart under "gh pr", the analog PILLARS gives for the whole
// group.
constexpr VerbRow PR[] = {
    {"create", "propose changes", "gh pr create"},
    {"list", "list pull requests", "gh pr list"},
    {"view", "view a pull request", "gh pr view"},
    {"comment", "comment on a pull request", "gh pr comment"},
    {"merge", "merge a pull request", "gh pr merge"},
    {"close", "close a pull request", "gh pr close"},
    {"diff", "show a pull request diff", "gh pr diff"},
    {"review", "approve / request-changes", "gh pr review"},
    {"revert", "revert a merged pull request", NONE},
    {"ready", "mark a draft ready", "gh pr ready"},
    {"reopen", "reopen a closed pull request", "gh pr reopen"},
};

// The pillar's analog does not settle those of its verbs: PILLARS gives "orik" for this group,
// while rows here name "gh repo" and "gh gist" commands or NONE.
constexpr VerbRow PAGE[] = {
    {"delete", "delete a page (soft; --hard +confirm)", "gh repo delete"},
    {"undelete", "restore a soft-deleted page", NONE},
    {"create", "create a page (no package)", "gh repo create"},
    {"hero", "set the hero (or, with no flags, show its status)", NONE},
    {"visibility", "set source/releases visibility", NONE},
    {"star", "star or unstar a page", "gh repo star"},
    {"stars", "list the pages you've starred", NONE},
    {"highfive", "high-five (react to) a page", NONE},
    {"stats", "page info, popularity, metadata", NONE},
    {"health", "unresolved health issues", NONE},
    {"trending", "trending pages by composite score", NONE},
    {"attach", "upload images to a page's attachment store", "gh gist create"},
    {"render", "no-chrome render URL for a page file", NONE},
};

// From here through FAMILY each row has NONE as its analog. It is still spelled out, since the
// field would otherwise be a null pointer instead of the dash.
constexpr VerbRow DISCOVER[] = {
    {"search", "full-text search", NONE},
    {"list", "list a section, no query needed", NONE},
    {"popular", "most popular pages", NONE},
    {"stale", "stale pages (admin)", NONE},
    {"find", "match against discovery triggers", NONE},
    {"preview", "what would surface for a query, and why", NONE},
    {"triggers", "show/manage a page's discovery triggers", NONE},
};

// The one group whose PILLARS row has NONE as well, so neither the group nor its verbs name a
// counterpart.
constexpr VerbRow SHORTCUT[] = {
    {"claim", "claim a shortcut for a page (first claim wins)", NONE},
    {"resolve", "show what a shortcut resolves to", NONE},
    {"list", "list every claimed shortcut", NONE},
    {"release", "release a shortcut you claimed", NONE},
};

// Notes such as "(admin)" are part of the summary text; no rights are checked here. "reindex",
// "lint" and "health" also occur in other tables with summaries of their own, so a search by verb
// name alone can find the wrong row.
constexpr VerbRow ADMIN[] = {
    {"page-stats", "registry-wide page counts (admin)", NONE},
    {"score", "adjust a page's manual score", NONE},
    {"hard-delete", "permanently delete a page", NONE},
    {"crawl", "run the health crawler", NONE},
    {"health", "registry health metrics", NONE},
    {"duplicate-slugs", "report cross-owner slug collisions", NONE},
    {"materialize-repos", "backfill browsable repos", NONE},
    {"owners-audit", "owner attribution audit", NONE},
    {"reattribute-commits", "re-attribute publish commits", NONE},
    {"reindex", "reindex a page", NONE},
    {"lint", "lint a page for conformance", NONE},
    {"score-list", "sortable/filterable scoring dashboard", NONE},
    {"scoring", "show or set the scoring weight config", NONE},
    {"feature", "boost/suppress/clear a page's feature flag", NONE},
    {"action-log", "admin action log, optionally scoped to a page", NONE},
};

// By their summaries the verbs follow one course: a posted breadcrumb is pending, and "list" shows
// it only after "approve".
constexpr VerbRow BREADCRUMB[] = {
    {"list", "list approved breadcrumbs on a page", NONE},
    {"post", "drop a breadcrumb (pending until approved)", NONE},
    {"approve", "approve a pending breadcrumb (owner/admin)", NONE},
    {"reject", "reject a pending breadcrumb (owner/admin)", NONE},
    {"follow", "follow a breadcrumb to boost its rank", NONE},
    {"pin", "pin a breadcrumb to the top (owner)", NONE},
};

// The summaries imply an order of use: "anchor" takes an existing child, so "add-child" comes
// before it.
constexpr VerbRow FAMILY[] = {
    {"show", "show a family's anchor and children", NONE},
    {"add-child", "add a child page to the family", NONE},
    {"remove-child", "remove a child page from the family", NONE},
    {"anchor", "set the family anchor (an existing child)", NONE},
};

// A verb table is reachable only through its row here, so a new one needs a row as well. The table
// must be declared above, because its name turns into a span in this initializer: REPO becomes a
// pointer and the length 16. The order of the rows is the order pillars() returns.
constexpr PillarRow PILLARS[] = {
    {"repo", "git-style operations on a page's repo", "git", REPO},
    {"pkg", "npm-style package management", "npm", PKG},
    {"release", "releases and downloadable binary assets", "gh release", RELEASE},
    {"issue", "page issues (aka discussions)", "gh issue", ISSUE},
    {"pr", "pull requests against a page", "gh pr", PR},
    {"page", "page hero, visibility, stars, stats", "orik", PAGE},
    {"discover", "search and discovery", "orik", DISCOVER},
    {"shortcut", "short aliases that resolve to a page", NONE, SHORTCUT},
    {"admin", "moderation, scoring, maintenance (superuser)", "orik", ADMIN},
    {"breadcrumb", "third-party trail-markers on others' pages", "orik", BREADCRUMB},
    {"family", "parent/child page families (anchor + members)", "orik", FAMILY},
};

// Left out of PILLARS, so pillars() does not return these verbs; a caller that wants the whole
// catalogue asks meta() too. An analog need not be a command: "health" gives an HTTP request.
constexpr VerbRow META[] = {
    {"whoami", "print the current user/auth context", "gh api user"},
    {"auth", "get/set the API token", "gh auth"},
    {"config", "registry URL, token, insecure TLS", "git config"},
    {"alias", "define local command shortcuts", "gh alias"},
    {"secret", "manage a page's secrets (write-only)", "gh secret"},
    {"api", "raw authenticated API request", "gh api"},
    {"doctor", "diagnose setup + connectivity", NONE},
    {"health", "registry health", "GET /health"},
    {"skills", "install/list/remove AI agent skills", NONE},
    {"self-update", "update to the latest published binary", "gh extension upgrade"},
    {"status", "open-work rollup across the wiki", "gh status"},
    {"watch", "show/set a page's notification watch (--all/--ignore/--default)", "gh repo subscription"},
    {"notifications", "show/set your account-wide notification default (--default/--clear)",
     "gh api user/notifications"},
};

// Copies the rows one by one in table order, so an empty span gives a pillar without verbs. Rows
// carry no availability, hence each verb is marked Live; a verb in another state would first need
// a field for it in VerbRow.
Pillar build(const char* name, const char* summary, const char* analog, std::span<const VerbRow> rows) {
    Pillar p{name, summary, analog, {}};
    // The final size is known, so the vector allocates once, for example for 13 verbs with META.
    p.verbs.reserve(rows.size());
    for (const VerbRow& r : rows) p.verbs.push_back(Verb{r.name, r.summary, r.analog, Avail::Live});
    return p;
}

}  // namespace

// Builds a new vector on every call, so a caller may reorder or filter its result without touching
// the tables or what the next caller gets.
std::vector<Pillar> pillars() {
    std::vector<Pillar> out;
    out.reserve(std::size(PILLARS));
    for (const PillarRow& row : PILLARS) out.push_back(build(row.name, row.summary, row.analog, row.verbs));
    return out;
}

// The name, summary and analog stand here because META has no row in PILLARS. The result is a
// Pillar like the others, so code that handles one from pillars() handles this one too.
Pillar meta() { return build("meta", "cross-cutting verbs", "gh", META); }

// Gives an object of four strings; for the first row of REPO, "name" is "clone", "analog" is "git
// clone" and "avail" is "live". Any state other than Live is written as "pending", so a further
// value in Avail would read as pending until it gets a case here.
Json to_json(const Verb& verb) {
    return Json{{"name", verb.name},
                {"summary", verb.summary},
                {"analog", verb.analog},
                {"avail", verb.avail == Avail::Live ? "live" : "pending"}};
}

// The verbs are written by the overload above, in the order the pillar holds them. A pillar has no
// "avail" of its own; only its verbs do.
Json to_json(const Pillar& pillar) {
    // Starts as an explicit array so that a pillar without verbs gives [] and not null.
    Json verbs = Json::array();
    for (const Verb& v : pillar.verbs) verbs.push_back(to_json(v));
    return Json{{"name", pillar.name}, {"summary", pillar.summary}, {"analog", pillar.analog}, {"verbs", verbs}};
}

}  // namespace orik::help::model
