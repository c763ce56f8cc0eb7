// `pkg lint`: the dry run of publishing. The package in the current directory
// is judged by the rules publishing applies, against its live page when there
// is one, and every problem is printed at once; with --fix the mechanical
// repairs are written first so the checks see the repaired files.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/author/shared.hpp"
#include "core/lint/fix.hpp"
#include "core/lint/frontmatter.hpp"
#include "core/lint/license.hpp"
#include "core/lint/lint.hpp"
#include "core/manifest.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::author {
using core::lint::Finding;
using core::manifest::Manifest;
namespace {

struct Fixed {
    std::vector<std::string> all;          // every notice and path, in the order the fixes happened
    std::vector<std::string> skill_files;  // the rewritten SKILL.md files alone
};

// A failed SKILL.md write ends the verb: the author asked for the repair and
// must not be told the file is fine.
Fixed apply_fixes(const HeldDir& dir) {
    Fixed fixed;
    int fd = dir.fd.get();
    if (std::optional<std::string> notice = core::lint::fix_hero_shape(fd)) fixed.all.push_back(std::move(*notice));
    for (const std::string& path : core::lint::skill_md_files(fd)) {
        std::optional<FileSpot> target = core::lint::fix_target(fd, path);
        if (!target) continue;
        std::optional<std::string> text = core::lint::read_fix_target(*target);
        if (!text || !utf8_valid(*text)) continue;
        std::optional<std::string> repaired = core::lint::fix_frontmatter(*text);
        if (!repaired) continue;
        const std::filesystem::path shown = dir.path / path;
        with_context(fmt::format("writing {}", shown.string()), [&] {
            on_place(
                Place{target->dir.get(), shown.parent_path(), target->name},
                [&] { core::lint::rewrite_fix_target(*target, *repaired); }, nullptr, true);
        });
        fixed.all.push_back(path);
        fixed.skill_files.push_back(path);
    }
    return fixed;
}

}  // namespace

void lint(bool fix, RavuClient& client) {
    HeldDir dir = hold_working_dir();
    Fixed fixed = fix ? apply_fixes(dir) : Fixed{};

    Manifest manifest = Manifest::read_from(dir.fd.get(), dir.path);
    std::vector<std::string> errors = core::manifest::validate_local(manifest, dir.fd.get());
    std::vector<Finding> findings = core::lint::run_pre_publish(dir.fd.get(), dir.path, manifest);
    if (std::optional<Json> page = author::live_page(client, manifest)) {
        core::lint::soften_hero_findings_for_existing_page(findings, *page);
        for (Finding& f : core::lint::license_visibility_finding(manifest, *page)) findings.push_back(std::move(f));
    }
    std::vector<std::string> warnings;
    for (Finding& f : findings) (core::lint::is_warning(f.level) ? warnings : errors).push_back(std::move(f.message));

    Json data = {{"errors", errors}, {"warnings", warnings}, {"fixed", fixed.all}};
    Hints hints;
    if (!fixed.skill_files.empty())
        hints.push_back(Hint::info("FRONTMATTER_FIXED",
                                   fmt::format("rewrote SKILL.md frontmatter in {} file(s) as `>-` block scalars "
                                               "(text preserved): {}",
                                               fixed.skill_files.size(), fmt::join(fixed.skill_files, ", "))));
    for (const std::string& e : errors) hints.push_back(Hint::error("LINT", e));
    for (const std::string& w : warnings) hints.push_back(Hint::warn("LINT", w));
    // With errors the package cannot go out anyway; its dependency ranges are a later concern.
    if (!errors.empty()) output::fail(data, hints);
    for (Hint& h : stale_range_hints(client, manifest.json)) hints.push_back(std::move(h));
    output::emit(data, std::move(hints));
}

}  // namespace orik::commands::pkg::author
