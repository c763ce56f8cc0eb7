// The install runs: resolve, then the install phase; and the replay of the
// lock, which skips the resolve.
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {
namespace {

Hint changelog_hint(const std::string& base_url, const std::string& name, const std::string& from,
                    const std::string& to) {
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string compare = fmt::format("{}/{}/compare?from={}&to={}", base, name, from, to);
    Json data = Json::object();
    data["from"] = from;
    data["to"] = to;
    data["compare_url"] = compare;
    return Hint::info("CHANGELOG_AVAILABLE", fmt::format("{}: {} -> {}", name, from, to))
        .with_action(fmt::format("what changed since {} (deprecations flagged); view the diff at {}", from, compare))
        .with_cmd(fmt::format("orik-wiki pkg changelog {} --since {}", name, from))
        .with_data(std::move(data));
}

}  // namespace

void settle_all_leftovers(const Json& installed, Leftovers& leftovers) {
    if (!installed.is_object()) return;
    for (const auto& [name, rec] : installed.items()) {
        std::optional<std::string> owner = read::text(rec, "owner");
        std::optional<std::string> slug = read::text(rec, "slug");
        std::optional<std::string> version = read::text(rec, "version");
        // An entry edited to name a place outside its slot is left alone.
        if (!slug || !version || core::state::unsafe_module_part(owner, *slug)) continue;
        leftovers.settle(core::state::module_dir_for(owner, *slug), *version);
    }
}

RunOutcome run_install(PackageMap packages, RavuClient& client, const Opts& opts, const PreviousVersions* previous,
                       std::optional<Json> installed_read) {
    const bool sweep = previous != nullptr;
    core::state::ensure_prefix();
    Json installed = installed_read ? std::move(*installed_read) : core::state::load_installed();
    RunCache run(installed);
    settle_all_leftovers(installed, run.leftovers);

    Resolution resolution = resolve(std::move(packages), client, opts, sweep, installed);
    if (resolution.ended) return std::move(*resolution.ended);

    std::optional<core::crypto::RegistryKey> key = fetch_registry_key(client);
    Json lock = core::state::load_lock().value_or(Json::object());
    // Nothing has written the installed state since it was read under the install lock.
    Phase phase = install_phase(client, resolution.entries, opts, key, run, std::move(installed), lock, true,
                                sweep ? OnFailure::skip : OnFailure::skip_optional);

    Installed out{std::move(phase.rows), std::move(resolution.skipped)};
    for (const Hints* more : {&resolution.conflicts, &phase.skipped, &phase.packages})
        out.hints.insert(out.hints.end(), more->begin(), more->end());
    if (sweep)
        for (const Json& row : out.rows) {
            std::string name = row["name"].get<std::string>();
            auto prev = previous->find(name);
            std::string now = read::text_or(row, "version");
            if (prev != previous->end() && !prev->second.empty() && prev->second != now)
                out.hints.push_back(changelog_hint(client.base_url(), name, prev->second, now));
        }
    return out;
}

Replayed replay(const Json& lock, RavuClient& client, const Opts& opts) {
    core::state::ensure_prefix();
    std::optional<core::crypto::RegistryKey> key = fetch_registry_key(client);
    Json installed = core::state::load_installed();
    RunCache run(installed);
    settle_all_leftovers(installed, run.leftovers);
    const Json* resolved = read::member(lock, "resolved");
    Phase phase = install_phase(client, resolved ? *resolved : Json::array(), opts, key, run, std::move(installed),
                                lock, false, OnFailure::stop);
    return {phase.rows.size(), std::move(phase.packages)};
}

}  // namespace orik::commands::pkg::install
