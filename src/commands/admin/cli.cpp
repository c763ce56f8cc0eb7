// Command line of `admin`.
#include "commands/admin/admin.hpp"
#include "commands/cli_support.hpp"

namespace orik::commands::admin {
namespace {

// Shared by the two backfills: V can be any argument struct with an `execute` flag and an optional
// `limit`. The instantiation itself is passed to verbs.add as the callback.
template <class V>
void maintenance(CLI::App& app, V& v) {
    cli::flag(app, "--execute", v.execute, "");
    // Without --limit the optional stays empty, and run.cpp passes that on as no value instead of
    // inventing a number.
    cli::count(app, "--limit", v.limit, "", "LIMIT");
}

// Verbs without arguments.
constexpr auto none = [](CLI::App&, auto&) {};

}  // namespace

std::function<AdminCommand()> define(CLI::App& group) {
    // Each add ties a verb's name to one alternative of AdminCommand and takes a callback that
    // declares its options. The callbacks bind options to the fields of `v`, so parsing writes
    // straight into the argument struct.
    cli::Verbs<AdminCommand> verbs(group);
    verbs.add<PageStats>("page-stats", "Registry-wide page counts: total/public/private + per-type (admin)", none);
    verbs.add<Score>("score", "Adjust a page's manual score", [](CLI::App& app, Score& v) {
        cli::reference(app, v.reference);
        // Required, so the struct's default of 0 is never sent because someone forgot the option.
        // Whether the number is finite is checked later, in score.cpp.
        cli::decimal(app, "--adjust", v.adjust, "Score delta; negative values suppress (e.g. --adjust -50)", "ADJUST")
            ->required();
        cli::text(app, "--reason", v.reason, "", "REASON");
    });
    verbs.add<HardDelete>("hard-delete", "Permanently delete a page (owner/admin)", [](CLI::App& app, HardDelete& v) {
        cli::reference(app, v.reference);
        // Left optional for the parser: route(const HardDelete&) refuses a missing --confirm with
        // its own message.
        cli::flag(app, "--confirm", v.confirm, "");
    });
    verbs.add<Crawl>("crawl", "Run the health crawler", none);
    verbs.add<Health>("health", "Registry health metrics", none);
    verbs.add<DuplicateSlugs>("duplicate-slugs", "Report cross-owner slug collisions", none);
    verbs.add<OwnersAudit>("owners-audit", "Owner attribution audit", none);
    verbs.add<MaterializeRepos>("materialize-repos",
                                "Backfill browsable repos for tarball-only pages (dry-run unless --execute)",
                                maintenance<MaterializeRepos>);
    verbs.add<ReattributeCommits>("reattribute-commits",
                                  "Re-attribute historical publish commits (dry-run unless --execute)",
                                  maintenance<ReattributeCommits>);
    verbs.add<Reindex>("reindex", "Reindex a page from its repo", cli::reference_only<Reindex>);
    verbs.add<Lint>("lint", "Show a page's unresolved health issues", cli::reference_only<Lint>);
    verbs.add<ScoreList>("score-list", "Sortable/filterable scoring dashboard", [](CLI::App& app, ScoreList& v) {
        // No list of allowed values is attached here, and run.cpp adds none, so the choices for
        // --sort and --filter stand only in these help texts.
        cli::text(app, "--sort", v.sort, "score (default) | adjustment | installs | stars", "SORT");
        cli::text(app, "--filter", v.filter, "all (default) | boosted | suppressed | featured", "FILTER");
    });
    // One verb both reads and writes: an empty `set` becomes a GET of the weights, and one or more
    // items become a PUT.
    verbs.add<Scoring>("scoring", "Show the scoring weight config, or set weights with --set k=v ... (admin)",
                       [](CLI::App& app, Scoring& v) {
                           // Several values per occurrence, and occurrences add up.
                           app.add_option("--set", v.set,
                                          "Set weights, e.g. --set stars=3 installs=5 (shows the config if omitted)")
                               ->type_name("KEY=VALUE");
                       });
    verbs.add<Feature>("feature", "Boost, suppress, or clear a page's feature flag (admin)",
                       [](CLI::App& app, Feature& v) {
                           cli::reference(app, v.reference);
                           // Which combinations make sense is the verb's to say, not the parser's.
                           cli::flag(app, "--boost", v.boost, "");
                           cli::flag(app, "--suppress", v.suppress, "");
                           cli::flag(app, "--clear", v.clear, "");
                       });
    verbs.add<ActionLog>("action-log", "Show the admin action log, optionally scoped to a page (admin)",
                         [](CLI::App& app, ActionLog& v) {
                             // Bound to an optional, so a bare `action-log` leaves the target
                             // empty and asks for the whole log.
                             cli::positional(app, "reference", v.reference, "Filter to a target page (owner/slug)")
                                 ->type_name("REFERENCE");
                             cli::count(app, "--limit", v.limit, "", "LIMIT");
                         });
    // Taken after the last add. The function outlives the local `verbs`, and is meant to be called
    // only after the parse has filled the structs.
    return verbs.converter();
}

}  // namespace orik::commands::admin
