/*
 * Small helpers over a list of package paths and over the registry's page route. The media total
 * is summed in bytes and rounded once at the end, and a file that cannot be opened or measured
 * adds nothing to it. The page lookup turns a failed request into an empty result, so its caller
 * handles "no page" and "no answer" alike.
 */
#include "commands/pkg/author/shared.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "access/users_links.hpp"
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "core/manifest.hpp"

namespace orik::commands::pkg::author {

std::uint64_t skill_file_count(const std::vector<std::string>& paths) {
    return static_cast<std::uint64_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) {
        // The slash in the suffix matters: "docs/SKILL.md" counts, "MYSKILL.md" does not.
        return p == "SKILL.md" || p.ends_with("/SKILL.md");
    }));
}

std::uint64_t media_size_kb(int dir, const std::vector<std::string>& paths) {
    // Bytes are added up before rounding: three files of 400 bytes give (1200 + 512) / 1024 = 1,
    // where rounding each one alone would give 0.
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        UniqueFd file = reach_through_own_links(dir, path);
        struct stat st;
        if (file && ::fstat(file.get(), &st) == 0 && st.st_size > 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    // Half a KiB or more rounds up.
    return (total + 512) / 1024;
}

std::optional<Json> live_page(RavuClient& client, const core::manifest::Manifest& manifest) {
    std::optional<std::string> slug = manifest.slug();
    if (!slug) return std::nullopt;
    std::optional<std::string> owner = manifest.str_field("org");
    if (!owner) owner = manifest.str_field("owner");
    // "org" wins over "owner"; with neither, the bare slug is looked up.
    std::string name = owner ? fmt::format("{}/{}", *owner, *slug) : *slug;
    try {
        JsonResponse page = client.send_raw("GET", fmt::format("/api/pages/{}", common::pkg_path_segment(name)));
        if (common::succeeded(page.status)) return std::move(page.body);
    } catch (const std::exception&) {
        // Unreachable registry: judged as a package without a page.
    }
    return std::nullopt;
}

}  // namespace orik::commands::pkg::author
