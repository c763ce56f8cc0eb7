// Command line of `discover`.
#include "commands/cli_support.hpp"
#include "commands/discover/discover.hpp"

namespace orik::commands::discover {
namespace {

// Binds one string, not a list: `find` and `preview` both send it as a single `triggers` query
// value.
void triggers_text(CLI::App& app, std::string& target) {
    cli::positional(app, "triggers", target, "")->type_name("TRIGGERS");
}

}  // namespace

// Only describes the command line; the fields are filled during parsing and read back through the
// returned function. The words given to --type and --sort are not compared with a list here but
// passed on as typed, so the help texts are the one place in this function that names them.
std::function<DiscoverCommand()> define(CLI::App& group) {
    cli::Verbs<DiscoverCommand> verbs(group);
    verbs.add<Search>("search", "Full-text search the registry", [](CLI::App& app, Search& v) {
        // Required because the query has no "absent" state in its struct, and both the request and
        // the repeated command in the hints are built from it.
        cli::text(app, "-q,--query", v.query, "", "QUERY")->required();
        cli::text(app, "--type", v.type_filter, "", "TYPE_FILTER");
        cli::text(app, "--sort", v.sort,
                  "Order: relevance (default) | installs (30-day, desc) | recent (last updated, desc)", "SORT");
        // Left out, the limit stays absent and the request carries no `limit` parameter.
        cli::count(app, "--limit", v.limit, "", "LIMIT");
    });
    verbs.add<List>(
        "list", "List a section without a search query (wraps GET /api/v1/pages)", [](CLI::App& app, List& v) {
            cli::text(app, "--type", v.type_filter,
                      "component | app | skill | bootstrap (omit to list across all types)", "TYPE_FILTER");
            cli::text(app, "--sort", v.sort, "Order: recent (last updated) | installs (30-day) | relevance", "SORT");
            // Unlike the other limits this one starts at 20 and is always sent. The number in the
            // help text repeats the initial value of the field, so the two have to change
            // together.
            cli::count(app, "--limit", v.limit, "Default 20; re-run with a higher value (or --json) for the full set",
                       "LIMIT");
        });
    verbs.add<Popular>("popular", "Most popular pages",
                       [](CLI::App& app, Popular& v) { cli::count(app, "--limit", v.limit, "", "LIMIT"); });
    verbs.add<Stale>("stale", "Stale pages (admin)",
                     [](CLI::App& app, Stale& v) { cli::count(app, "--limit", v.limit, "", "LIMIT"); });
    verbs.add<Find>("find", "Match pages against discovery triggers", [](CLI::App& app, Find& v) {
        triggers_text(app, v.triggers);
        cli::text(app, "--type", v.type_filter, "", "TYPE_FILTER");
        cli::count(app, "--limit", v.limit, "", "LIMIT");
    });
    verbs.add<Preview>("preview", "Preview what would surface for a query, and why (scoring breakdown)",
                       [](CLI::App& app, Preview& v) { triggers_text(app, v.triggers); });
    verbs.add<Triggers>("triggers", "Show or manage a page's discovery triggers (--add / --remove)",
                        [](CLI::App& app, Triggers& v) {
                            // With neither --add nor --remove given, both lists stay empty and the
                            // verb only shows the triggers.
                            cli::reference(app, v.reference);
                            cli::greedy_values(app, "--add", v.add, "", "ADD");
                            cli::greedy_values(app, "--remove", v.remove, "", "REMOVE");
                        });
    return verbs.converter();
}

}  // namespace orik::commands::discover
