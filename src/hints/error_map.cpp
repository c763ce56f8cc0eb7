#include "hints/error_map.hpp"

#include <fmt/format.h>

namespace orik::hints::error_map {

Hints from_response(std::uint16_t status, const Json& body, const std::optional<std::string>&) {
    Hints out;
    std::optional<std::string> error;
    if (body.is_object() && body.contains("error") && body["error"].is_string()) error = body["error"].get<std::string>();
    if (status == 401)
        out.push_back(Hint::error("NOT_AUTHENTICATED", "the registry rejected the request: no valid token")
                          .with_cmd("orik-wiki auth token --set <TOKEN>"));
    else if (status >= 500 && status <= 599)
        out.push_back(Hint::error("REGISTRY_UNAVAILABLE",
                                  fmt::format("registry returned {}; it may be down or restarting", status))
                          .with_action("retry in a moment"));
    else if (error)
        out.push_back(Hint::error("REQUEST_REJECTED", *error));
    return out;
}

Hints from_error(const std::string& message) {
    auto has = [&](const char* s) { return message.find(s) != std::string::npos; };
    if (has("returned 401"))
        return {Hint::error("NOT_AUTHENTICATED", "no valid token for the registry")
                    .with_cmd("orik-wiki auth token --set <TOKEN>")};
    if (has("returned 429")) return {Hint::warn("RATE_LIMITED", "rate limit exceeded; retry shortly")};
    if (has("DNS") || has("connect") || has("timed out") || has("reach"))
        return {Hint::error("NETWORK", "could not reach the registry")
                    .with_action("check connectivity and the ORIK_RAVU_REGISTRY value")
                    .with_cmd("orik-wiki doctor")};
    return {};
}

}  // namespace orik::hints::error_map
