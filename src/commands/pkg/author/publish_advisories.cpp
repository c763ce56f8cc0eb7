// The advisories a publish adds to its result: stale dependency ranges, AI
// prose style and the page media left out of the tarball. None of them can
// stop a publish: every failure only means fewer hints.
#include <fmt/format.h>

#include "access/process.hpp"
#include "access/users_links.hpp"
#include "commands/common.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/author/shared.hpp"
#include "core/semver.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::author {
namespace fs = std::filesystem;
namespace {

// The newest version the registry lists for an owner-qualified dependency.
std::optional<std::string> latest_version(RavuClient& client, const std::string& name) {
    try {
        JsonResponse r = client.send_raw("GET", fmt::format("/api/packages/{}/manifest", common::pkg_path_segment(name)));
        if (!common::succeeded(r.status)) return std::nullopt;
        return read::text(r.body, "version");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "2 em-dashes, 1 AI-tell, 3 filler" from the non-zero counts.
std::string prose_summary(std::uint64_t dashes, std::uint64_t tells, std::uint64_t filler) {
    std::vector<std::string> parts;
    if (dashes) parts.push_back(fmt::format("{} em-dash{}", dashes, dashes == 1 ? "" : "es"));
    if (tells) parts.push_back(fmt::format("{} AI-tell{}", tells, tells == 1 ? "" : "s"));
    if (filler) parts.push_back(fmt::format("{} filler", filler));
    return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

Hints stale_range_hints(RavuClient& client, const Json& manifest) {
    Hints hints;
    if (!manifest.is_object()) return hints;
    auto deps = manifest.find("dependencies");
    if (deps == manifest.end() || !deps->is_object()) return hints;
    for (const auto& [name, value] : deps->items()) {
        if (!value.is_string()) continue;
        std::string range(utf8_trim(value.get_ref<const std::string&>()));
        if (range.empty() || range == "latest" || range == "*") continue;
        if (name.find('/') == std::string::npos) continue;
        std::optional<std::string> latest = latest_version(client, name);
        if (!latest) continue;
        if (core::semver::range_includes(range, *latest) != false) continue;
        hints.push_back(Hint::warn("STALE_RANGE",
                                   fmt::format("dependencies[{}] = {} excludes its current latest {} -- one stale "
                                               "range like this stalls every container's update sweep on a "
                                               "dependency conflict",
                                               name, range, *latest))
                            .with_action(fmt::format(
                                "widen or bump the range (e.g. ^{}) before this publish becomes the fleet's problem",
                                *latest)));
    }
    return hints;
}

Hints prose_advisory(const HeldDir& dir) {
    Hints hints;
    for (const char* name : {"README.md", "SKILL.md"}) {
        // The checker is given the path, as a person would run it; the file
        // is looked for below the held directory all the same.
        fs::path path = dir.path / name;
        if (!reach_through_own_links(dir.fd.get(), name)) continue;
        ProcessResult result;
        try {
            ProcessOptions options;
            options.capture_stdout = true;
            options.capture_stderr = true;
            options.null_stdin = true;
            result = run_process({"prose-lint", "--json", path.string()}, options);
        } catch (const Error&) {
            // Without the checker there is no prose advice at all, not half of it.
            return {};
        }
        Json report = parse_or_discarded(result.out);
        const Json* counts = read::member(read::member(&report, "data"), "counts");
        auto count_of = [&](const char* key) { return read::count(read::member(counts, key)).value_or(0); };
        std::uint64_t dashes = count_of("error"), tells = count_of("warn"), filler = count_of("info");
        if (!dashes && !tells && !filler) continue;
        hints.push_back(Hint::warn("PROSE_STYLE",
                                   fmt::format("{}: {}. This reads AI-written; rewrite per the prose-style skill (no "
                                               "em-dashes, no AI-tells). See line:col with the command below.",
                                               name, prose_summary(dashes, tells, filler)))
                            .with_cmd(fmt::format("prose-lint {}", name)));
    }
    return hints;
}

std::optional<Hint> media_excluded_hint(int dir, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    return Hint::info("MEDIA_EXCLUDED", fmt::format("kept {} page-asset media file(s) ({} KB) out of the tarball: {}",
                                                    paths.size(), author::media_size_kb(dir, paths), fmt::join(paths, ", ")))
        .with_action("hero/screenshots/videos are page assets served from the page, not install payload; pass "
                     "--include-media if a package genuinely needs one at runtime");
}

}  // namespace orik::commands::pkg::author
