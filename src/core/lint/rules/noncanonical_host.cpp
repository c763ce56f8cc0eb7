// NONCANONICAL_HOST: shipped files naming internal hosts.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/lint/rules/families.hpp"
#include "util/regex.hpp"
#include "util/registry_hosts.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::uint64_t kHostScanCap = 1000000;
constexpr std::size_t kBinaryProbeBytes = 8192;
constexpr std::size_t kListedFiles = 5;

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '.') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

void noncanonical_host(const Context& context, std::vector<Finding>& out) {
    Regex host = compile_regex("([a-z0-9][a-z0-9-]{2,}\\." + escaped(INTERNAL_DOMAIN) + ")");
    if (!host) return;
    std::size_t files = 0;
    const std::string marker = std::string(".") + INTERNAL_DOMAIN;
    for (const std::string& path : context.publish_tree()) {
        // The reader refuses anything over the cap from its metadata, before reading.
        std::optional<std::string> bytes = context.read_text(path, kHostScanCap);
        if (!bytes) continue;
        if (std::string_view(*bytes).substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) continue;
        // Most files never name the domain; a plain search spares them the pattern.
        if (bytes->find(marker) == std::string::npos) continue;
        // Matched on the bytes themselves: a host is ASCII, and replacing
        // invalid sequences never joins or splits an ASCII run.
        std::vector<std::string_view> hosts = regex_find_all(*host, *bytes);
        if (hosts.empty()) continue;
        if (++files > kListedFiles) continue;
        std::sort(hosts.begin(), hosts.end());
        hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
        out.push_back({fill("NONCANONICAL_HOST: {} ships internal host(s) {} to anonymous downloaders. ",
                            {path, fmt::format("{}", fmt::join(hosts, ", "))}) +
                           DEFAULT_PUBLIC_HOST +
                           " is the only canonical public origin; container and legacy hosts in shipped files usually "
                           "mean the file was inherited from an old tarball rather than your source.",
                       Level::warning});
    }
    if (files > kListedFiles)
        out.push_back({fill("NONCANONICAL_HOST: {} more shipped file(s) carry internal ", {std::to_string(files - kListedFiles)}) +
                           "*." + INTERNAL_DOMAIN + " hosts (first 5 listed).",
                       Level::warning});
}

}  // namespace orik::core::lint::rules
