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

// The group's own options, and the inbox verb when one was given.
struct Notifications {
    std::optional<std::string> default_;
    bool clear = false;
    std::optional<NotificationsCommand> command;
};

namespace notifications {

std::function<Notifications()> define(CLI::App& group);

// With a verb, runs that inbox verb (the group's own options have no effect);
// without one, shows the default (no option), stores one, or clears it.
void run(const Notifications& args, RavuClient& client);

}  // namespace notifications

}  // namespace orik::commands::system
