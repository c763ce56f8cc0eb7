// The two registry requests of the installer: resolve, with the passes of
// an update sweep that step over what the registry refuses, and signing key.
#include "commands/pkg/install/internal.hpp"

#include <exception>

#include <fmt/ranges.h>

#include "commands/common.hpp"
#include "output.hpp"
#include "util/json_read.hpp"
#include "util/shell_word.hpp"

namespace orik::commands::pkg::install {
namespace {

using read::text_or;

// What a refused resolve answer says about the request.
struct Refusal {
    std::vector<std::string> missing;
    // These slugs need not be the keys the request used, so resolve() maps them through
    // forbidden_request_keys before removing anything.
    std::vector<std::string> forbidden;
    struct Conflict {
        std::string slug;
        std::vector<std::string> specs;
    };
    // The slug here is the dependency in dispute, not the package to drop; resolve() looks up
    // which installed packages declare it.
    std::vector<Conflict> conflicts;
};

// Every list is optional and stays empty when the body lacks it. The lists treat a missing slug
// differently: a forbidden element without one is dropped, as there would be nothing to remove,
// while a conflict is kept as "?" so that it still counts as a conflict.
Refusal read_refusal(const Json& body) {
    Refusal r;
    r.missing = read::strings(read::member(body, "missing"));
    if (const Json* a = read::array(body, "forbidden"))
        for (const Json& v : *a)
            if (std::optional<std::string> slug = read::text(v, "slug")) r.forbidden.push_back(std::move(*slug));
    if (const Json* a = read::array(body, "conflicts"))
        for (const Json& v : *a)
            r.conflicts.push_back({text_or(v, "slug", "?"), read::strings(read::member(v, "allSpecs"))});
    return r;
}

// The slug the registry refused and the key it is installed under can differ. The message then
// names both, and the uninstall command uses the key, since that is the name known locally.
Hint access_skipped_hint(const std::string& forbidden, const std::string& key) {
    std::string message =
        key == forbidden
            ? fmt::format("no read access to {} (private to its org): left it at its installed version and continued "
                          "the sweep",
                          forbidden)
            : fmt::format("no read access to {} (private to its org): installed here as {} -- the page was "
                          "transferred. Left it at its installed version and continued the sweep",
                          forbidden, key);
    Hint hint = Hint::warn("ACCESS_SKIPPED", std::move(message))
                    .with_action("if this container should track it, get this identity added to the owning org; if "
                                 "not, uninstall it so the sweep stops asking");
    // The key is .installed.json's, which may hold any text.
    if (std::optional<std::string> line = command_line({"orik-wiki", "pkg", "uninstall", key}))
        hint = std::move(hint).with_cmd(*line);
    return hint;
}

// Each declarer is a package name with the range it asks for. Having none is normal input: the
// hint is still produced and says so, because the conflict is worth reporting even when no package
// can be blamed.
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

void append(Hints& to, const Hints& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// Org and includeDev are left out of the body rather than sent as null or false when unset;
// platform is always sent, falling back to "linux".
Json resolve_request_body(const PackageMap& packages, const Opts& opts) {
    Json body = Json::object();
    body["packages"] = packages.to_json();
    body["platform"] = opts.platform.value_or("linux");
    if (opts.org) body["org"] = *opts.org;
    if (opts.dev) body["includeDev"] = true;
    return body;
}

// The map is taken by value because a sweep shrinks it between requests. Each further pass
// requires that at least one package was removed, so the loop ends after a finite number of
// requests. Without sweep there is exactly one request, and a refusal is returned in ended.
Resolution resolve(RavuClient& client, const Opts& opts, const Json& installed, PackageMap packages, bool sweep) {
    Resolution out;
    int conflict_passes = 0;
    for (;;) {
        JsonResponse resp =
            client.send_raw("POST", "/api/packages/resolve", resolve_request_body(packages, opts));
        if (common::succeeded(resp.status)) {
            // A success without a "resolved" array leaves entries as they were, and ended stays
            // unset. Hints from earlier passes travel along in out.skipped and out.conflicts.
            if (const Json* list = read::array(resp.body, "resolved")) out.entries = *list;
            return out;
        }
        Refusal refusal = read_refusal(resp.body);
        // Captures out by reference and moves it away, so a caller has to return the result at
        // once and not touch out again. The hints are copied into ended first, skipped packages
        // before conflicts.
        auto all_skipped = [&](const std::vector<std::string>* skipped) {
            AllSkipped ended;
            if (skipped) ended.skipped = *skipped;
            ended.hints = out.skipped;
            append(ended.hints, out.conflicts);
            out.ended = std::move(ended);
            return std::move(out);
        };
        // The three kinds of refusal are handled one per pass. If an answer lists a as missing and
        // b as forbidden, a is removed and the rest is asked again; b is dealt with only if the
        // next answer still names it. When nothing could be removed, control falls through to the
        // next kind and finally to the refusal.
        if (sweep && !refusal.missing.empty()) {
            bool removed = false;
            for (const std::string& name : refusal.missing) {
                // The |= matters: remove() runs for every name, where a short-circuiting || would
                // stop removing after the first success.
                removed |= packages.remove(name);
                out.skipped.push_back(stale_install_hint(name));
            }
            // Tested before continuing, so that a sweep with nothing left ends here instead of
            // sending an empty request.
            if (packages.empty()) return all_skipped(&refusal.missing);
            if (removed) continue;
        }
        if (sweep && !refusal.forbidden.empty()) {
            bool removed = false;
            // One refused slug may match several request keys, and each match gets its own removal
            // and hint. A slug that matches none leaves removed false and adds no hint.
            for (const std::string& forbidden : refusal.forbidden)
                for (const std::string& key : forbidden_request_keys(packages, forbidden)) {
                    removed |= packages.remove(key);
                    out.skipped.push_back(access_skipped_hint(forbidden, key));
                }
            if (packages.empty()) return all_skipped(&refusal.forbidden);
            if (removed) continue;
        }
        // The limit of four covers the whole call, not a run of consecutive passes. A fifth
        // conflict answer is no longer stepped over and is returned as a refusal.
        if (sweep && !refusal.conflicts.empty() && conflict_passes < 4) {
            ++conflict_passes;
            bool removed = false;
            for (const auto& c : refusal.conflicts) {
                auto declarers = conflict_declarers(installed, c.slug);
                // The packages that declare the range go, not the disputed dependency. Declarers
                // come from the installed state, which does not change between passes, so one may
                // already be gone; remove() then returns false and does not by itself justify
                // another request.
                for (const auto& [name, range] : declarers) removed |= packages.remove(name);
                out.conflicts.push_back(conflict_skipped_hint(c, declarers));
            }
            // Null because the conflict answer names dependencies rather than the packages
            // dropped; ended.skipped keeps its default and the hints carry the details.
            if (packages.empty()) return all_skipped(nullptr);
            if (removed) continue;
        }
        // The registry's own advice follows the error map's, as for every
        // refusal; a name it cannot find needs no more.
        Refused refused{resp.status, resp.body, output::error_hints(resp.status, resp.body)};
        // A conflict refusal gets one hint per installed declarer, for instance "a declares b@^1".
        // With neither missing names nor conflicts, what the sweep stepped over so far is added
        // instead; outside a sweep those lists are empty.
        if (refusal.missing.empty() && !refusal.conflicts.empty()) {
            for (const auto& c : refusal.conflicts)
                for (const auto& [name, range] : conflict_declarers(installed, c.slug))
                    refused.hints.push_back(
                        Hint::info("CONFLICT_DECLARER", fmt::format("{} declares {}@{}", name, c.slug, range)));
        } else if (refusal.missing.empty()) {
            append(refused.hints, out.skipped);
            append(refused.hints, out.conflicts);
        }
        out.ended = std::move(refused);
        return out;
    }
}

std::optional<core::crypto::RegistryKey> fetch_registry_key(RavuClient& client, const core::crypto::PinFile& pins) {
    // An unreachable or unhelpful key endpoint only means "nothing fetched":
    // the pin, if any, still decides.
    std::optional<core::crypto::RegistryKey> fetched;
    try {
        JsonResponse resp = client.send_raw("GET", "/api/signing-key");
        std::optional<std::string> id = read::text(resp.body, "key_id");
        std::optional<std::string> key = read::text(resp.body, "public_key");
        // The key counts only with a success status and both strings present; half an answer is
        // treated like none, and resolve_registry_key gets an empty optional.
        if (common::succeeded(resp.status) && id && key) fetched = core::crypto::RegistryKey{*id, *key};
    } catch (const std::exception&) {
    }
    return core::crypto::resolve_registry_key(pins, client.base_url(), fetched);
}

}  // namespace orik::commands::pkg::install
