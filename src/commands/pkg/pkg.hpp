#pragma once
// The parsed `pkg` command line: one value per verb, plus the catch-all for
// any other word.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/pkg/args.hpp"

namespace CLI {
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::pkg {

struct Install {
    install::InstallArgs args;
};
struct Add {
    install::InstallArgs args;
};
struct Uninstall {
    std::vector<std::string> refs;
    bool force = false;
};
struct Update {
    std::vector<std::string> refs;
};
struct Outdated {
    bool quiet = false;
};
struct List {};
struct Why {
    std::string reference;
};
struct Link {
    std::string reference;
    std::optional<std::string> path;
};
struct Unlink {
    std::string reference;
};
struct Audit {};
struct Vouch {
    std::string reference;
    bool remove = false;
};
struct SecretsList {
    std::string reference;
};
struct Ci {};
struct Bootstrap {
    std::optional<std::string> slug;
};
struct Search {
    std::string query;
    std::optional<std::string> type_filter;
    std::optional<std::string> sort;
    std::optional<std::uint64_t> limit;
};
struct Info {
    std::string reference;
};
struct Changelog {
    std::string reference;
    std::optional<std::string> since;
    std::optional<std::uint64_t> limit;
};
struct View {
    std::string reference;
};
struct Init {
    std::string slug;
    std::optional<std::string> type_;
    std::optional<std::string> archetype;
    std::optional<std::string> title;
    bool force = false;
};
struct Build {
    std::string reference;
    std::optional<std::string> platform;
    bool run = false;
};
struct Pack {
    std::optional<std::string> out;
    bool include_media = false;
};
struct Lint {
    bool fix = false;
};
struct Version {
    std::string kind;
};
struct Publish {
    author::PublishArgs args;
};
struct Verify {
    std::string reference;
};
struct DistTag {
    DistTagCommand command;
};
struct Deprecate {
    std::string reference;
    std::vector<std::string> message;
};
struct Notes {
    std::string reference;
    std::optional<std::string> message;
    std::optional<std::string> file;
};
// A word that is none of the verbs, then every later word.
struct External {
    std::vector<std::string> words;
};

using PkgCommand = std::variant<Install, Add, Uninstall, Update, Outdated, List, Why, Link, Unlink, Audit, Vouch,
                                SecretsList, Ci, Bootstrap, Search, Info, Changelog, View, Init, Build, Pack, Lint,
                                Version, Publish, Verify, DistTag, Deprecate, Notes, External>;

// Adds the verbs of `pkg` to the group's app and returns the reader of the
// parse. The reader refuses a command line that the parser let through but
// the group does not take by throwing the parser's own error types.
std::function<PkgCommand()> define(CLI::App& group);

// Runs one `pkg` verb. Verbs print their own result; failures are thrown.
void run(const PkgCommand& command, RavuClient& client);

}  // namespace orik::commands::pkg
