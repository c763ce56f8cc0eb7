/*
 * Defines one plain struct per `pr` verb and the variant that carries the chosen one. define()
 * fills a struct from the command line, and run() takes the variant and acts on it, so parsing and
 * requests share nothing but these types. The structs hold values as typed; checks across fields,
 * such as those of Review, are made when the verb runs.
 */
#pragma once
// `pr`: pull requests against a page, proposed as whole local text files.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::pr {

// The word is both the command-line spelling and the list filter's value.
enum class PrState { Open, Merged, Closed };

// A state added to PrState needs a row here too: one without a word would be sent as no filter,
// and the list would come back unfiltered.
inline constexpr std::array<std::pair<PrState, const char*>, 3> STATE_WORDS = {{
    {PrState::Open, "open"},
    {PrState::Merged, "merged"},
    {PrState::Closed, "closed"},
}};

struct Create {
    std::string reference;
    std::string title;
    std::optional<std::string> body;
    bool draft = false;
    std::vector<std::string> files;
};
struct List {
    std::string reference;
    // Empty means no filter on state.
    std::optional<PrState> status;
};
struct View {
    std::string id;
};
struct Comment {
    std::string id;
    std::string body;
    std::vector<std::string> images;
    std::vector<std::string> files;
    std::optional<std::string> page;
};
struct Merge {
    std::string id;
};
struct Close {
    std::string id;
};
struct Diff {
    std::string id;
};
// Both flags may be set, or neither; the route built from this decides what that means.
struct Review {
    std::string id;
    bool approve = false;
    bool request_changes = false;
    std::optional<std::string> body;
};
struct Revert {
    std::string id;
};
struct Ready {
    std::string id;
};
struct Reopen {
    std::string id;
};

using PrCommand = std::variant<Create, List, View, Comment, Merge, Close, Diff, Review, Revert, Ready, Reopen>;

std::function<PrCommand()> define(CLI::App& group);

// Each alternative of PrCommand needs either its own case in the visitor or a route() overload;
// without one the build fails.
void run(const PrCommand& command, RavuClient& client);

}  // namespace orik::commands::pr
