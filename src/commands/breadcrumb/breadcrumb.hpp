#pragma once
// `breadcrumb`: labelled trail-markers users drop on pages, pending until the
// page owner approves them.
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::breadcrumb {

// How the page relates to the target; the word is both the command-line and the JSON value.
enum class BreadcrumbCategory { related, fork, alternative, tutorial };

inline constexpr std::array<std::pair<BreadcrumbCategory, const char*>, 4> CATEGORY_WORDS = {{
    {BreadcrumbCategory::related, "related"},
    {BreadcrumbCategory::fork, "fork"},
    {BreadcrumbCategory::alternative, "alternative"},
    {BreadcrumbCategory::tutorial, "tutorial"},
}};

inline const char* category_word(BreadcrumbCategory category) {
    for (const auto& [value, word] : CATEGORY_WORDS)
        if (value == category) return word;
    return "related";
}

struct List {
    std::string reference;
};
struct Post {
    std::string reference;
    std::string label;
    std::optional<std::string> target_url;
    std::optional<BreadcrumbCategory> category;
};
struct Approve {
    std::string id;
};
struct Reject {
    std::string id;
};
struct Follow {
    std::string id;
    bool remove = false;
};
struct Pin {
    std::string id;
    bool remove = false;
};

using BreadcrumbCommand = std::variant<List, Post, Approve, Reject, Follow, Pin>;

std::function<BreadcrumbCommand()> define(CLI::App& group);

void run(const BreadcrumbCommand& command, RavuClient& client);

}  // namespace orik::commands::breadcrumb
