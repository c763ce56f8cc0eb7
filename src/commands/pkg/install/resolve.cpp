// The two registry requests of the installer: resolve and signing key.
#include "commands/pkg/install/internal.hpp"

#include <exception>

#include "commands/common.hpp"

namespace orik::commands::pkg::install {

Json resolve_request_body(const PackageMap& packages, const Opts& opts) {
    Json body = Json::object();
    body["packages"] = packages.to_json();
    body["platform"] = opts.platform.value_or("linux");
    if (opts.org) body["org"] = *opts.org;
    if (opts.dev) body["includeDev"] = true;
    return body;
}

std::optional<core::crypto::RegistryKey> fetch_registry_key(RavuClient& client) {
    // An unreachable or unhelpful key endpoint only means "nothing fetched":
    // the pin, if any, still decides.
    std::optional<core::crypto::RegistryKey> fetched;
    try {
        JsonResponse resp = client.send_raw("GET", "/api/signing-key");
        const Json& b = resp.body;
        if (common::succeeded(resp.status) && b.is_object() && b.contains("key_id") &&
            b["key_id"].is_string() && b.contains("public_key") && b["public_key"].is_string())
            fetched = core::crypto::RegistryKey{b["key_id"].get<std::string>(), b["public_key"].get<std::string>()};
    } catch (const std::exception&) {
    }
    return core::crypto::resolve_registry_key(client.base_url(), fetched);
}

}  // namespace orik::commands::pkg::install
