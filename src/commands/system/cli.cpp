// Command line of `notifications`: the group's own options and its inbox verbs.
#include "commands/cli_support.hpp"
#include "commands/system/notifications.hpp"

#include <memory>

namespace orik::commands::system {
namespace {

// Works for a verb struct with an `ids` vector and an `all` flag. Giving both, or neither, is not
// refused here: that check is made when the verb runs, before its request is sent.
template <class V>
void ids_and_all(CLI::App& app, V& v, const std::string& all_help = "") {
    cli::positionals(app, "ids", v.ids, "")->type_name("IDS");
    cli::flag(app, "--all", v.all, all_help);
}

}  // namespace

std::function<Notifications()> notifications::define(CLI::App& group) {
    using namespace inbox;
    // Held by shared pointer because the group's options write into these fields during parsing,
    // after this function has returned; the lambda returned below keeps them alive.
    auto args = std::make_shared<Notifications>();
    auto* level = cli::text(group, "--default", args->default_,
                            "Set the default watch level for pages you haven't set explicitly", "all|participating|ignore");
    auto* clear = cli::flag(group, "--clear", args->clear, "Clear your default (fall back to the system default)");
    // Giving --default together with --clear is a parse error, so at most one of them reaches the
    // preference request.
    level->excludes(clear);
    // The group answers without a verb too.
    group.require_subcommand(0, 1);
    cli::Verbs<NotificationsCommand> verbs(group);
    verbs.add<List>("list", "List your notifications (newest first)", [](CLI::App& app, List& v) {
        cli::flag(app, "--unread", v.unread, "Only unread items");
        cli::text(app, "--since", v.since, "Only items after this ISO timestamp", "SINCE");
        cli::text(app, "--type", v.type_, "Filter by type (new_reply | issue_closed | mention | ...)", "TYPE");
        cli::count(app, "--limit", v.limit, "", "LIMIT");
        cli::text(app, "--sort", v.sort, "newest (default) | oldest", "SORT");
    });
    verbs.add<Read>("read", "Mark notifications read by id (from `list`), or --all",
                    [](CLI::App& app, Read& v) { ids_and_all(app, v); });
    verbs.add<FeedUrl>("feed-url", "Your personal Atom feed URL (mints the feed token on first call)",
                       [](CLI::App&, FeedUrl&) {});
    verbs.add<Unread>("unread", "Mark notifications unread: hand an item back to the human (ids or --all)",
                      [](CLI::App& app, Unread& v) { ids_and_all(app, v); });
    verbs.add<Restore>("restore", "Restore dismissed notifications to the inbox (ids or --all)",
                       [](CLI::App& app, Restore& v) { ids_and_all(app, v); });
    verbs.add<Delete>("delete", "Dismiss notifications: hide from the inbox (ids, --all, or --read)",
                      [](CLI::App& app, Delete& v) {
                          ids_and_all(app, v, "Dismiss everything");
                          // Only delete has this third choice besides ids and --all; exactly one
                          // of the three must be given, which is checked when the verb runs.
                          cli::flag(app, "--read", v.read,
                                    "Dismiss only already-read items (inbox-zero without losing unread)");
                      });
    // Must be called after parsing. It fills a copy, so the shared options stay as parsed, and
    // `command` stays empty when no verb was given, which is what later selects the preference
    // request.
    return [args, verb = verbs.reader()] {
        Notifications parsed = *args;
        parsed.command = verb();
        return parsed;
    };
}

}  // namespace orik::commands::system
