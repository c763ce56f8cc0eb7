#pragma once
// `notifications`: the account-wide default watch level and the inbox of
// notification events.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::system {

namespace inbox {

struct List {
    bool unread = false;
    std::optional<std::string> since;
    std::optional<std::string> type_;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> sort;
};
struct Read {
    std::vector<std::string> ids;
    bool all = false;
};
struct FeedUrl {};
struct Unread {
    std::vector<std::string> ids;
    bool all = false;
};
struct Restore {
    std::vector<std::string> ids;
    bool all = false;
};
struct Delete {
    std::vector<std::string> ids;
    bool all = false;
    bool read = false;
};

}  // namespace inbox

using NotificationsCommand =
    std::variant<inbox::List, inbox::Read, inbox::FeedUrl, inbox::Unread, inbox::Restore, inbox::Delete>;

// Adds the verbs; the returned function yields the parsed verb, or nothing
// when the group was given without one.
std::function<std::optional<NotificationsCommand>()> augment_subcommands(CLI::App& group);

// The group without a verb: show the default (no option), store one, or clear it.
void notify_prefs(RavuClient& client, const std::optional<std::string>& default_, bool clear);
// One inbox verb.
void notifications(RavuClient& client, const NotificationsCommand& verb);

}  // namespace orik::commands::system
