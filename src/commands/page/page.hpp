#pragma once
// `page`: creating, deleting and decorating pages (hero, visibility, stars,
// high-fives), reading their stats, and uploading attachments to them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/repo/repo.hpp"

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::page {

// Aliases of the repository verbs: the same records, run by the repo runner.
using repo::Delete;
using repo::Undelete;
struct Create {
    std::string slug;
    std::string type_;
    std::string brief;
    std::optional<std::string> title;
    std::string version = "0.1.0";
    std::optional<std::string> org;
    bool private_ = false;
    std::string because;
};
struct Hero {
    std::string reference;
    std::optional<std::string> headline;
    std::optional<std::string> subhead;
    std::optional<std::string> screenshot;
    std::optional<std::string> image;
    std::optional<std::string> accent;
    bool clear = false;
};
struct Visibility {
    std::string reference;
    std::optional<std::string> value;
    bool public_releases = false;
    bool private_releases = false;
    bool hide_source = false;
    bool show_source = false;
    std::optional<std::string> pkg;
    std::optional<std::string> preset;
};
struct Star {
    std::string reference;
    bool remove = false;
};
struct Stars {};
struct Highfive {
    std::string reference;
    bool remove = false;
    std::optional<std::string> note;
};
struct Stats {
    std::string reference;
};
struct Health {
    std::string reference;
};
struct Trending {
    std::optional<std::uint64_t> limit;
    std::optional<std::string> type_filter;
};
struct Attach {
    std::string reference;
    std::vector<std::string> files;
};
struct Render {
    std::string reference;
    std::string path;
};

// In the order help lists the verbs.
using PageCommand = std::variant<Delete, Undelete, Create, Hero, Visibility, Star, Stars, Highfive, Stats, Health,
                                 Trending, Attach, Render>;

std::function<PageCommand()> define(CLI::App& group);

void run(const PageCommand& command, RavuClient& client);

}  // namespace orik::commands::page
