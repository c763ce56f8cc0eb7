/*
 * Holds one plain struct for each verb and the variant that carries the chosen one. `define` ties
 * the structs to the command line and returns a function to call once parsing is done; `run` takes
 * the variant it yields and talks to the registry. An absent optional leaves its parameter out of
 * the request.
 */
#pragma once
// `discover`: searching and browsing the registry, and a page's discovery triggers.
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

namespace orik::commands::discover {

struct Search {
    std::string query;
    std::optional<std::string> type_filter;
    std::optional<std::string> sort;
    std::optional<std::uint64_t> limit;
};
struct List {
    std::optional<std::string> type_filter;
    std::optional<std::string> sort;
    // Not optional: a listing always sends a limit.
    std::uint64_t limit = 20;
};
struct Popular {
    std::optional<std::uint64_t> limit;
};
struct Stale {
    std::optional<std::uint64_t> limit;
};
struct Find {
    std::string triggers;
    std::optional<std::string> type_filter;
    std::optional<std::uint64_t> limit;
};
struct Preview {
    std::string triggers;
};
struct Triggers {
    std::string reference;
    std::vector<std::string> add;
    std::vector<std::string> remove;
};

using DiscoverCommand = std::variant<Search, List, Popular, Stale, Find, Preview, Triggers>;

std::function<DiscoverCommand()> define(CLI::App& group);

void run(const DiscoverCommand& command, RavuClient& client);

}  // namespace orik::commands::discover
