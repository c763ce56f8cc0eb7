// The install runs: resolve, then the install phase; and the replay of the
// lock, which skips the resolve.
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "util/json_read.hpp"
#include "util/shell_word.hpp"

namespace orik::commands::pkg::install {
namespace {

// Turns a set of requested packages, or the resolved list of a lock, into installed rows and
// hints. Both entry points build a Run over the prefix the caller holds and hand their entries to
// the same install_phase, which differs between them in what a failure does. A non-null `previous`
// marks a sweep, which also compares each row's version with the earlier one and adds a changelog
// hint where they differ.
Hint changelog_hint(const std::string& base_url, const std::string& name, const std::string& from,
                    const std::string& to) {
    // "host//" becomes "host", so the path joined below starts with a single slash.
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string compare = fmt::format("{}/{}/compare?from={}&to={}", base, name, from, to);
    Json data = Json::object();
    data["from"] = from;
    data["to"] = to;
    data["compare_url"] = compare;
    Hint hint = Hint::info("CHANGELOG_AVAILABLE", fmt::format("{}: {} -> {}", name, from, to))
                    .with_action(fmt::format("what changed since {} (deprecations flagged); view the diff at {}", from,
                                             compare))
                    .with_data(std::move(data));
    // The name and version are .installed.json's, which may hold any text.
    if (std::optional<std::string> line = command_line({"orik-wiki", "pkg", "changelog", name, "--since", from}))
        hint = std::move(hint).with_cmd(*line);
    // Without a command line the hint still carries its text, action and data.
    return hint;
}

}  // namespace

RunOutcome run_install(PackageMap packages, RavuClient& client, const Opts& opts, const PreviousVersions* previous,
                       core::state::HeldPrefix& held, std::optional<Json> installed) {
    // The pointer decides, not the contents: an empty map still makes a sweep.
    const bool sweep = previous != nullptr;
    // Nothing writes the state files while the install lock is held.
    Run run(client, opts, held, LockUpdate(held.load_lock().value_or(Json::object())), std::move(installed));
    // Reads the installed state out of `run`, since `installed` was moved into it above.
    Resolution resolution = resolve(client, opts, run.installed.json(), std::move(packages), sweep);
    if (resolution.ended) return std::move(*resolution.ended);
    // A sweep skips what it cannot write, saying why, and updates the rest.
    if (!sweep) refuse_unwritable(run, resolution.entries);

    Phase phase = install_phase(run, resolution.entries, sweep ? OnFailure::skip : OnFailure::skip_optional);

    Installed out{std::move(phase.rows), std::move(resolution.skipped)};
    // Gathered only after the phase, so that hints added to `run` during it are included.
    for (const Hints* more : {&resolution.conflicts, &phase.skipped, &run.hints})
        out.hints.insert(out.hints.end(), more->begin(), more->end());
    if (sweep)
        for (const Json& row : out.rows) {
            std::string name = row["name"].get<std::string>();
            auto prev = previous->find(name);
            std::string now = read::text_or(row, "version");
            // From 1.2.0 to 1.3.0 gives a hint; an unchanged version, a package absent from
            // `previous` or an empty earlier version gives none.
            if (prev != previous->end() && !prev->second.empty() && prev->second != now)
                out.hints.push_back(changelog_hint(client.base_url(), name, prev->second, now));
        }
    return out;
}

Replayed replay(const Json& lock, RavuClient& client, const Opts& opts, core::state::HeldPrefix& prefix) {
    // No LockUpdate here, whereas run_install starts one from the held lock.
    Run run(client, opts, prefix, std::nullopt);
    const Json* resolved = read::member(lock, "resolved");
    // A lock without "resolved" counts as an empty list.
    refuse_unwritable(run, resolved ? *resolved : Json::array());
    Phase phase = install_phase(run, resolved ? *resolved : Json::array(), OnFailure::stop);
    return {phase.rows.size(), std::move(run.hints)};
}

}  // namespace orik::commands::pkg::install
