// Command line of the `notifications` verbs (the group's own options are
// declared with the top-level commands).
#include "commands/cli_support.hpp"
#include "commands/system/notifications.hpp"

namespace orik::commands::system {
namespace {

// Works for a struct with members named `ids` and `all`, so Read, Unread, Restore and Delete
// declare the same pair of arguments through it; a verb passes `all_help` only to describe its own
// --all.
template <class V>
void ids_and_all(CLI::App& app, V& v, const std::string& all_help = "") {
    cli::positionals(app, "ids", v.ids, "")->type_name("IDS");
    cli::flag(app, "--all", v.all, all_help);
}

}  // namespace

// Each verb is added with its own struct, and its lambda ties the options to that struct's fields,
// so parsing fills them. The returned reader is for use after parsing: before that no verb has
// been chosen.
std::function<std::optional<NotificationsCommand>()> augment_subcommands(CLI::App& group) {
    using namespace inbox;
    cli::Verbs<NotificationsCommand> verbs(group);
    verbs.add<List>("list", "List your notifications (newest first)", [](CLI::App& app, List& v) {
        cli::flag(app, "--unread", v.unread, "Only unread items");
        cli::text(app, "--since", v.since, "Only items after this ISO timestamp", "SINCE");
        // The accepted types are named only in the help text, as are the orders of --sort; no set
        // of allowed values is declared here.
        cli::text(app, "--type", v.type_, "Filter by type (new_reply | issue_closed | mention | ...)", "TYPE");
        cli::count(app, "--limit", v.limit, "", "LIMIT");
        cli::text(app, "--sort", v.sort, "newest (default) | oldest", "SORT");
    });
    verbs.add<Read>("read", "Mark notifications read by id (from `list`), or --all",
                    [](CLI::App& app, Read& v) { ids_and_all(app, v); });
    // Takes no arguments, but still needs a struct of its own, since the type is what tells the
    // verbs apart.
    verbs.add<FeedUrl>("feed-url", "Your personal Atom feed URL (mints the feed token on first call)",
                       [](CLI::App&, FeedUrl&) {});
    verbs.add<Unread>("unread", "Mark notifications unread: hand an item back to the human (ids or --all)",
                      [](CLI::App& app, Unread& v) { ids_and_all(app, v); });
    verbs.add<Restore>("restore", "Restore dismissed notifications to the inbox (ids or --all)",
                       [](CLI::App& app, Restore& v) { ids_and_all(app, v); });
    verbs.add<Delete>("delete", "Dismiss notifications: hide from the inbox (ids, --all, or --read)",
                      [](CLI::App& app, Delete& v) {
                          ids_and_all(app, v, "Dismiss everything");
                          // A field of Delete alone, besides the shared pair; it narrows the
                          // dismissal to read items and is unrelated to the `read` verb.
                          cli::flag(app, "--read", v.read,
                                    "Dismiss only already-read items (inbox-zero without losing unread)");
                      });
    return verbs.reader();
}

}  // namespace orik::commands::system
