/*
 * Holds the arguments of each administrative verb in a plain struct, with AdminCommand as the
 * variant that carries exactly one of them. define registers the verbs on a CLI11 group and
 * returns a function to call once the command line is parsed; its result goes to run, which sends
 * the matching request.
 */
#pragma once
// `admin`: the registry's administrative routes (reports, moderation,
// scoring, maintenance backfills). The registry decides who may call them.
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

namespace orik::commands::admin {

struct PageStats {};
struct Score {
    std::string reference;
    double adjust = 0;
    std::optional<std::string> reason;
};
struct HardDelete {
    std::string reference;
    // Stays false unless --confirm is given, and run refuses the delete while it is false.
    bool confirm = false;
};
struct Crawl {};
struct Health {};
struct DuplicateSlugs {};
struct OwnersAudit {};
struct MaterializeRepos {
    bool execute = false;
    std::optional<std::uint64_t> limit;
};
struct ReattributeCommits {
    bool execute = false;
    std::optional<std::uint64_t> limit;
};
struct Reindex {
    std::string reference;
};
struct Lint {
    std::string reference;
};
struct ScoreList {
    std::optional<std::string> sort;
    std::optional<std::string> filter;
};
struct Scoring {
    std::vector<std::string> set;
};
// At most one of the three flags may be set; with none, the action is boost.
struct Feature {
    std::string reference;
    bool boost = false;
    bool suppress = false;
    bool clear = false;
};
struct ActionLog {
    std::optional<std::string> reference;
    // Not optional, so 50 is sent when --limit is not given.
    std::uint64_t limit = 50;
};

using AdminCommand = std::variant<PageStats, Score, HardDelete, Crawl, Health, DuplicateSlugs, OwnersAudit,
                                  MaterializeRepos, ReattributeCommits, Reindex, Lint, ScoreList, Scoring, Feature,
                                  ActionLog>;

std::function<AdminCommand()> define(CLI::App& group);

void run(const AdminCommand& command, RavuClient& client);

}  // namespace orik::commands::admin
