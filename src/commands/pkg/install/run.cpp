// The install run: resolve passes, then one install phase, then the state
// files written once and the result printed.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include <fmt/ranges.h>

#include "commands/common.hpp"
#include "commands/pkg/install/internal.hpp"
#include "util/json_read.hpp"
#include "core/state.hpp"
#include "output.hpp"

namespace orik::commands::pkg::install {
namespace {

using read::member_or_null;
using read::text_or;

// What a refused resolve answer says about the request.
struct Refusal {
    std::vector<std::string> missing;
    std::vector<std::string> forbidden;
    struct Conflict {
        std::string slug;
        std::vector<std::string> specs;
    };
    std::vector<Conflict> conflicts;
};

Refusal read_refusal(const Json& body) {
    Refusal r;
    if (const Json* a = read::array(body, "missing"))
        for (const Json& v : *a)
            if (v.is_string()) r.missing.push_back(v.get<std::string>());
    if (const Json* a = read::array(body, "forbidden"))
        for (const Json& v : *a)
            if (v.is_object() && v.contains("slug") && v["slug"].is_string())
                r.forbidden.push_back(v["slug"].get<std::string>());
    if (const Json* a = read::array(body, "conflicts"))
        for (const Json& v : *a) {
            Refusal::Conflict c{text_or(v, "slug", "?"), {}};
            if (const Json* specs = read::array(v, "allSpecs"))
                for (const Json& s : *specs)
                    if (s.is_string()) c.specs.push_back(s.get<std::string>());
            r.conflicts.push_back(std::move(c));
        }
    return r;
}

Hint access_skipped_hint(const std::string& forbidden, const std::string& key) {
    std::string message =
        key == forbidden
            ? fmt::format("no read access to {} (private to its org): left it at its installed version and continued "
                          "the sweep",
                          forbidden)
            : fmt::format("no read access to {} (private to its org): installed here as {} -- the page was "
                          "transferred. Left it at its installed version and continued the sweep",
                          forbidden, key);
    return Hint::warn("ACCESS_SKIPPED", std::move(message))
        .with_action("if this container should track it, get this identity added to the owning org; if not, "
                     "uninstall it so the sweep stops asking")
        .with_cmd(fmt::format("orik-wiki pkg uninstall {}", key));
}

Hint conflict_skipped_hint(const Refusal::Conflict& c, const std::vector<std::pair<std::string, std::string>>& declarers) {
    std::string who;
    if (declarers.empty()) {
        who = "(no local declarer found)";
    } else {
        std::vector<std::string> parts;
        for (const auto& [name, range] : declarers) parts.push_back(fmt::format("{} (declares {})", name, range));
        who = fmt::format("{}", fmt::join(parts, ", "));
    }
    return Hint::warn("CONFLICT_SKIPPED",
                      fmt::format("dependency conflict on {} (specs: {}): left the declaring package(s) at their "
                                  "installed versions and continued the sweep -- {}",
                                  c.slug, fmt::join(c.specs, ", "), who))
        .with_action("a declarer's range excludes the dep's current release; widen/bump that range in the declaring "
                     "package and republish, then re-run pkg update");
}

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

// The lock's "resolved" list with, per name, the positions of the elements
// that are objects carrying that "name", in order: a package replaces the
// first element of its name, or is appended, without searching the list.
class ResolvedIndex {
public:
    explicit ResolvedIndex(Json& list) : list_(list) {
        for (std::size_t i = 0; i < list_.size(); ++i) add(list_[i], i);
    }

    void put(const std::string& name, const Json& entry) {
        auto found = at_.find(name);
        if (found == at_.end() || found->second.empty()) {
            list_.push_back(entry);
            add(entry, list_.size() - 1);
            return;
        }
        std::size_t i = found->second.front();
        found->second.erase(found->second.begin());
        list_[i] = entry;
        // The copy may carry another name than the one it was filed under.
        add(entry, i);
    }

private:
    void add(const Json& element, std::size_t i) {
        const Json* n = read::member(element, "name");
        if (!n || !n->is_string()) return;
        std::vector<std::size_t>& positions = at_[n->get<std::string>()];
        positions.insert(std::lower_bound(positions.begin(), positions.end(), i), i);
    }

    Json& list_;
    std::unordered_map<std::string, std::vector<std::size_t>> at_;
};

// The outermost message of a failure.
std::string outermost(const Error& e) { return e.chain().empty() ? e.text() : e.chain().front(); }

void append(Hints& to, const Hints& from) { to.insert(to.end(), from.begin(), from.end()); }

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

void run_install(PackageMap packages, RavuClient& client, const Opts& opts, const PreviousVersions* previous,
                 std::optional<Json> installed_read) {
    const bool sweep = previous != nullptr;
    core::state::ensure_prefix();
    Json installed_before = installed_read ? std::move(*installed_read) : core::state::load_installed();
    RunCache run(installed_before);
    settle_all_leftovers(installed_before, run.leftovers);

    Hints skip_hints, conflict_hints, script_hints, package_hints;
    int conflict_passes = 0;
    Json resolved = Json::array();

    // Resolve passes; only an update sweep asks more than once.
    for (;;) {
        JsonResponse resp = client.send_raw("POST", "/api/packages/resolve", resolve_request_body(packages, opts));
        if (common::succeeded(resp.status)) {
            if (const Json* list = read::array(resp.body, "resolved")) resolved = *list;
            break;
        }
        Refusal refusal = read_refusal(resp.body);
        auto all_skipped = [&](const std::vector<std::string>* skipped) {
            Json data = Json::object();
            data["updated"] = Json::array();
            if (skipped) data["skipped"] = *skipped;
            Hints hints = skip_hints;
            append(hints, conflict_hints);
            output::emit(data, hints);
        };
        if (sweep && !refusal.missing.empty()) {
            bool removed = false;
            for (const std::string& name : refusal.missing) {
                removed |= packages.remove(name);
                skip_hints.push_back(stale_install_hint(name));
            }
            if (packages.empty()) return all_skipped(&refusal.missing);
            if (removed) continue;
        }
        if (sweep && !refusal.forbidden.empty()) {
            bool removed = false;
            for (const std::string& forbidden : refusal.forbidden)
                for (const std::string& key : forbidden_request_keys(packages, forbidden)) {
                    removed |= packages.remove(key);
                    skip_hints.push_back(access_skipped_hint(forbidden, key));
                }
            if (packages.empty()) return all_skipped(&refusal.forbidden);
            if (removed) continue;
        }
        if (sweep && !refusal.conflicts.empty() && conflict_passes < 4) {
            ++conflict_passes;
            bool removed = false;
            for (const auto& c : refusal.conflicts) {
                auto declarers = conflict_declarers(installed_before, c.slug);
                for (const auto& [name, range] : declarers) removed |= packages.remove(name);
                conflict_hints.push_back(conflict_skipped_hint(c, declarers));
            }
            if (packages.empty()) return all_skipped(nullptr);
            if (removed) continue;
        }
        if (!refusal.missing.empty()) output::emit_error(resp.status, resp.body);
        // The registry's own advice follows the error map's, as for every refusal.
        Hints hints = output::error_hints(resp.status, resp.body);
        if (!refusal.conflicts.empty()) {
            for (const auto& c : refusal.conflicts)
                for (const auto& [name, range] : conflict_declarers(installed_before, c.slug))
                    hints.push_back(Hint::info("CONFLICT_DECLARER", fmt::format("{} declares {}@{}", name, c.slug, range)));
        } else {
            append(hints, skip_hints);
            append(hints, conflict_hints);
        }
        output::fail(output::failure_data(resp.status, resp.body), hints);
    }

    std::optional<core::crypto::RegistryKey> key = fetch_registry_key(client);

    // Nothing has written the state since it was read under the install lock.
    Json installed = std::move(installed_before);
    Json previous_lock = core::state::load_lock().value_or(Json::object());
    Json lock_packages = Json::object();
    Json lock_resolved = Json::array();
    Json lock_order = Json::array();
    if (previous_lock.is_object()) {
        if (previous_lock.contains("packages")) lock_packages = previous_lock["packages"];
        if (const Json* a = read::array(previous_lock, "resolved")) lock_resolved = *a;
        if (const Json* a = read::array(previous_lock, "order")) lock_order = *a;
    }

    run.index_lock(lock_packages);
    ResolvedIndex resolved_at(lock_resolved);
    // The names in the lock's order, so that no package searches all of it.
    std::unordered_set<std::string> ordered;
    for (const Json& n : lock_order)
        if (n.is_string()) ordered.insert(n.get<std::string>());

    Json summary = Json::array();
    std::vector<Replaced> replaced;
    bool recorded = false;
    try {
        for (const Json& entry : resolved) {
            bool optional = entry.is_object() && entry.contains("optional") && entry["optional"] == true;
            std::string name;
            try {
                try {
                    name = install_one(client, entry, installed, lock_packages, opts, key, package_hints, replaced, run);
                } catch (const Error&) {
                    throw;
                } catch (const std::exception& e) {
                    throw Error(e.what());
                }
            } catch (const Error& e) {
                std::string label = text_or(entry, "name", "?");
                if (optional) {
                    std::fputs(fmt::format("skip optional {}: {}\n", label, outermost(e)).c_str(), stderr);
                    std::fflush(stderr);
                    continue;
                }
                if (sweep) {
                    script_hints.push_back(script_failed_hint(label, outermost(e)));
                    continue;
                }
                throw;
            }

            resolved_at.put(name, entry);
            if (ordered.insert(name).second) lock_order.push_back(name);

            Json row = Json::object();
            row["name"] = name;
            row["version"] = member_or_null(entry, "version");
            row["type"] = member_or_null(entry, "type");
            summary.push_back(std::move(row));
        }

        core::state::save_installed(installed);
        recorded = true;
        Json lock = Json::object();
        lock["resolved"] = std::move(lock_resolved);
        lock["order"] = std::move(lock_order);
        lock["packages"] = std::move(lock_packages);
        lock["generatedAt"] = core::state::now_iso8601();
        core::state::save_lock(lock);
    } catch (...) {
        // Until the installed state is written it records the versions the
        // replaced modules hold, so those go back; once it is written, the
        // new ones stay.
        finish_replaced(replaced, recorded);
        throw;
    }
    finish_replaced(replaced, true);

    Hints hints = skip_hints;
    append(hints, conflict_hints);
    append(hints, script_hints);
    append(hints, package_hints);
    if (sweep)
        for (const Json& row : summary) {
            std::string name = row["name"].get<std::string>();
            auto prev = previous->find(name);
            std::string now = row["version"].is_string() ? row["version"].get<std::string>() : "";
            if (prev != previous->end() && !prev->second.empty() && prev->second != now)
                hints.push_back(changelog_hint(client.base_url(), name, prev->second, now));
        }

    if (output::json_mode()) {
        Json data = Json::object();
        std::size_t count = summary.size();
        data["installed"] = std::move(summary);
        data["count"] = count;
        output::emit(data, hints);
        return;
    }
    std::fputs(fmt::format("{} package(s) installed. (run: orik-wiki pkg list)\n", summary.size()).c_str(), stdout);
    std::fflush(stdout);
    for (const Hint& h : hints) std::fputs((h.render_human() + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace orik::commands::pkg::install
