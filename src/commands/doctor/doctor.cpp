/*
 * Gathers one report on the setup: the resolved settings, then whether a client can be built, then
 * whether the registry answers and accepts the token. Each probe returns an object with an "ok"
 * flag and may add advice to a shared list of hints. A failed request thus becomes a finding and
 * does not stop the report, which is printed once at the end.
 */
#include "commands/doctor/doctor.hpp"

#include <optional>
#include <string>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/config_cmd/config_cmd.hpp"
#include "config.hpp"
#include "output.hpp"
#include "telemetry.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::doctor {
namespace {

// The opt-out is tested first, so it is the reason shown even when there is no token either.
const char* telemetry_text(bool token_present) {
    if (telemetry::opted_out()) return "off (opted out via DO_NOT_TRACK / ORIK_RAVU_NO_TELEMETRY)";
    if (token_present) return "on: one authenticated invoke/day (opt out: DO_NOT_TRACK=1)";
    return "off (no token; anonymous usage is never reported)";
}

Json health_probe(RavuClient& client, Hints& hints) {
    JsonResponse response;
    try {
        response = client.send_raw("GET", "/health");
    } catch (const Error& e) {
        // The request threw, so there is no status to report; the finding carries the error text
        // instead.
        hints.push_back(Hint::error("NETWORK", "could not reach the registry")
                            .with_action("check connectivity and ORIK_RAVU_REGISTRY"));
        return {{"ok", false}, {"error", e.text()}};
    }
    // An answer with a failing status is kept apart from no answer at all: a 503 gives {"ok":
    // false, "http_status": 503}.
    if (!common::succeeded(response.status)) {
        hints.push_back(Hint::error("REGISTRY_UNHEALTHY", fmt::format("/health returned {}", response.status))
                            .with_action("check the registry URL"));
        return {{"ok", false}, {"http_status", response.status}};
    }
    return {{"ok", true},
            {"service", read::member_or_null(response.body, "service")},
            {"version", read::member_or_null(response.body, "version")}};
}

Json identity_probe(RavuClient& client, bool token_present, Hints& hints) {
    // token_present speaks for the configuration, has_token() below for the client. Testing both,
    // in this order, tells a missing token from a withheld one.
    if (!token_present) {
        hints.push_back(Hint::warn("NO_TOKEN", "no API token found")
                            .with_action("inside an Orik container this is normally read from /var/run/orik/api-key")
                            .with_cmd("orik-wiki auth token --set <TOKEN>"));
        return {{"ok", false}, {"reason", "no token"}};
    }
    // The client keeps the token from a host it does not trust. Asking that
    // host who we are would only show that no token was sent, and reading
    // the refusal as a bad token would send users to replace a good one.
    if (!client.has_token()) {
        std::string host = url_host(client.base_url());
        hints.push_back(
            Hint::warn("TOKEN_WITHHELD",
                       fmt::format("registry host '{}' is not trusted, so the token was not sent and not checked", host))
                .with_action(fmt::format("set ORIK_RAVU_TRUSTED_REGISTRY_HOSTS={} if you trust it", host)));
        return {{"ok", false}, {"reason", "token withheld: registry host is not trusted"}};
    }
    JsonResponse response;
    try {
        response = client.send_raw("GET", "/auth/me");
    } catch (const Error& e) {
        // The error text goes into the finding without a hint; health_probe, which runs just
        // before, has the hint for a registry that cannot be reached.
        return {{"ok", false}, {"error", e.text()}};
    }
    if (!common::succeeded(response.status)) {
        hints.push_back(Hint::warn("TOKEN_REJECTED", fmt::format("/auth/me returned {}", response.status))
                            .with_action("the token may be invalid for this registry")
                            .with_cmd("orik-wiki auth token --set <TOKEN>"));
        return {{"ok", false}, {"http_status", response.status}};
    }
    const Json& body = response.body;
    // An answer {"user": X} is reported as X. One without that key, or one that is not an object,
    // is reported whole.
    bool has_user = body.is_object() && body.contains("user");
    return {{"ok", true}, {"user", has_user ? body.at("user") : body}};
}

}  // namespace

void run() {
    // A file passed over is reported among the findings, not warned about
    // beside them.
    Config config = Config::load(Unread::quiet);
    // Read from the configuration before a client exists, so it is true even for a token that the
    // client will withhold.
    bool token_present = config.resolved_api_token().has_value();
    // The settings form the base of the report; the findings below are added to the same object as
    // further keys.
    Json data = config_cmd::settings_data(config);
    data["platform"] = PLATFORM;
    data["telemetry"] = telemetry_text(token_present);

    Hints hints;
    if (config.unread_because)
        hints.push_back(Hint::warn("CONFIG_NOT_READ", fmt::format("the configuration is not read: {}",
                                                                  *config.unread_because)));
    // Stays empty when building throws, and the probes below are then skipped.
    std::optional<RavuClient> client;
    try {
        client.emplace(RavuClient::from_config(config));
    } catch (const Error& e) {
        // This function adds a "client" key only on this path, and "health" and "auth" are then
        // not added.
        data["client"] = {{"ok", false}, {"error", e.text()}};
        hints.push_back(Hint::error("CLIENT_BUILD_FAILED", e.text()));
    }
    if (client) {
        // Both probes append to the same hints, so advice on reaching the registry is added before
        // advice on the token.
        data["health"] = health_probe(*client, hints);
        data["auth"] = identity_probe(*client, token_present, hints);
    }
    // The report takes the ordinary output path even when a finding says "ok": false.
    output::emit(data, std::move(hints));
}

}  // namespace orik::commands::doctor
