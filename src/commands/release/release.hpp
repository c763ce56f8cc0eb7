/*
 * Holds one plain struct per `release` verb and the variant that joins them. define() registers
 * the verbs on a CLI group and returns a function that yields the parsed command, which run() then
 * carries out with a client. The structs are the whole contract between parsing and execution: an
 * empty optional means the option was not given, and defaults live in the member initializers.
 */
#pragma once
// `release`: a page's releases and the downloadable per-platform assets of a
// published package version.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
// Used only by reference below, so a declaration is enough and includers are spared the CLI11
// headers.
class App;
}

namespace orik {
class RavuClient;
}

namespace orik::commands::release {

struct Create {
    std::string reference;
    std::string version;
    // An empty optional leaves the key out of the request, while an option given as "" is still
    // sent as an empty string.
    std::optional<std::string> title;
    std::optional<std::string> changelog;
    std::optional<std::string> binary_path;
};
struct Upload {
    std::string reference;
    std::string version;
    std::vector<std::string> files;
    std::optional<std::string> platform;
    std::optional<std::string> arch;
};
struct Download {
    std::string reference;
    std::string version;
    std::optional<std::string> platform;
    std::optional<std::string> arch;
    std::string out = ".";
};
struct List {
    std::string reference;
};
struct View {
    std::string reference;
    std::string version;
};
struct Assets {
    std::string reference;
    std::string version;
};
struct Notes {
    std::string reference;
    std::string version;
    std::optional<std::string> message;
    std::optional<std::string> file;
};
struct Platform {
    std::string reference;
    std::string version;
    std::string platform;
    // Replaces the tag "any" unless another is named.
    std::string from = "any";
};
struct Verify {
    std::string reference;
    std::string version;
    std::optional<std::string> platform;
    std::optional<std::string> arch;
};
struct Edit {
    std::string reference;
    std::string version;
    std::optional<std::string> title;
    std::optional<std::string> changelog;
    // Wins over `changelog` when both are set.
    std::optional<std::filesystem::path> changelog_file;
};
struct DeleteAsset {
    std::string reference;
    std::string version;
    std::string filename;
};
struct Delete {
    std::string reference;
    std::string version;
    // Must be true, or route() refuses before a request is built.
    bool confirm = false;
    bool force = false;
};

using ReleaseCommand =
    std::variant<Create, Upload, Download, List, View, Assets, Notes, Platform, Verify, Edit, DeleteAsset, Delete>;

std::function<ReleaseCommand()> define(CLI::App& group);

void run(const ReleaseCommand& command, RavuClient& client);

}  // namespace orik::commands::release
