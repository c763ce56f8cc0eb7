// The hints of an update sweep and the helpers that find what a registry
// refusal concerns.
#include <algorithm>

#include <fmt/format.h>

#include "access/refusal.hpp"
#include "commands/pkg/install/internal.hpp"
#include "util/utf8.hpp"
#include "util/json_read.hpp"
#include "util/shell_word.hpp"

namespace orik::commands::pkg::install {
namespace {

// The part after the last "/" (the whole text without one).
std::string tail_of(const std::string& text) {
    auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

// Splits the name at its first "/" to choose the advice. "acme/tool" is told to try
// "acme/orik-tool"; "acme/orik-tool", which has the prefix already, and a bare "tool", which has
// no owner, get the general advice.
Hint stale_install_hint(const std::string& name) {
    auto slash = name.find('/');
    std::string owner = slash == std::string::npos ? "" : name.substr(0, slash);
    std::string slug = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string action =
        !owner.empty() && slug.rfind("orik-", 0) != 0
            ? fmt::format("likely renamed (June slug consolidation) -- try reinstalling as {}/orik-{}, or search to "
                          "confirm the current name",
                          owner, slug)
            : "reinstall under its current name, or search to find it";
    Hint hint = Hint::warn("STALE_INSTALL",
                           fmt::format("{} is installed but the registry no longer resolves it -- skipped", name))
                    .with_action(std::move(action));
    // The name is .installed.json's, which may hold any text.
    if (std::optional<std::string> line = command_line({"orik-wiki", "discover", "search", "-q", slug}))
        hint = std::move(hint).with_cmd(*line);
    // Where no command line could be made for the slug, the hint still goes out with its action
    // and without a command.
    return hint;
}

// The first case that fits decides the action: the CLI's own package, whatever failed; then a step
// with a refusal to explain it; then a step alone; and last a script. A refusal given without a
// step is therefore not told.
Hint script_failed_hint(const std::string& name, const std::string& error, const std::optional<std::string>& step,
                        const orik::Refusal* refusal) {
    // 14 is the length of "/orik-wiki-cli". The size is tested first because the subtraction would
    // wrap around for a shorter name. "acme/orik-wiki-cli" matches, while "orik-wiki-cli" without
    // an owner does not.
    bool own = name.size() >= 14 && name.compare(name.size() - 14, 14, "/orik-wiki-cli") == 0;
    std::string cause = utf8_truncate(error, 120);
    Hint hint = Hint::warn("SCRIPT_FAILED", step ? fmt::format("{}: {} failed -- skipped ({})", name, *step, cause)
                                                 : fmt::format("{}: install script failed -- skipped ({})", name,
                                                               cause));
    if (own)
        return std::move(hint)
            .with_action("the CLI can't overwrite its own running binary via pkg update; update it with self-update "
                         "(atomic rename) instead")
            .with_cmd("orik-wiki self-update");
    if (step && refusal)
        return std::move(hint).with_action(
            fmt::format("skipped; the rest of the update continued -- {}; then re-run its install", told(*refusal)));
    if (step)
        return std::move(hint).with_action(
            "skipped; the rest of the update continued -- mend what stopped that step, then re-run its install");
    return std::move(hint).with_action(
        "skipped; the rest of the update continued -- re-run its install or check its install.sh");
}

// An exact key wins and is returned alone. Otherwise every key with the same last part is taken,
// in map order: "tool" stands for both "acme/tool" and "beta/tool" when both were asked for. The
// result is empty when nothing matches.
std::vector<std::string> forbidden_request_keys(const PackageMap& packages, const std::string& forbidden) {
    if (packages.contains(forbidden)) return {forbidden};
    std::vector<std::string> keys;
    std::string tail = tail_of(forbidden);
    for (const auto& [name, spec] : packages.entries())
        if (tail_of(name) == tail) keys.push_back(name);
    return keys;
}

std::vector<std::pair<std::string, std::string>> conflict_declarers(const Json& installed, const std::string& slug) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!installed.is_object()) return out;
    for (const auto& [name, entry] : installed.items()) {
        // The slug has to be the dependency's key as written, with no matching by last part as
        // above, and a range that is not text is passed over.
        if (const std::string* range = read::text_ptr(read::member(entry, "dependencies"), slug))
            out.emplace_back(name, *range);
    }
    // Pairs compare by name first, so "beta/app" with "^1" comes after "acme/app" with "~2",
    // whatever order the object gave them in.
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace orik::commands::pkg::install
