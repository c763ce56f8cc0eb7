#pragma once
// The persisted configuration and the rules that resolve each setting from
// the file, the environment and the container key file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/registry_hosts.hpp"

namespace orik {

// The registry's public address, used when nothing else names one.
inline constexpr const char* DEFAULT_REGISTRY_URL = "https://wiki.orik.dev";
// The lint names this host as the canonical origin; the two must not drift apart.
static_assert(std::string_view(DEFAULT_REGISTRY_URL).substr(8) == DEFAULT_PUBLIC_HOST);

struct Config {
    std::optional<std::string> registry_url;
    std::optional<std::string> api_token;
    std::optional<bool> insecure;
    std::optional<std::map<std::string, std::string>> aliases;

    // "<config dir>/orik-wiki/config.json".
    static std::filesystem::path path();
    static Config load();
    static void save(const Config& config);
    // Parses the file's text (exposed for tests).
    static Config parse(const std::string& text);
    static std::string serialise(const Config& config);

    // The registry base URL without any trailing "/".
    std::string registry_base_url() const;
    // The token from the first present source; an empty value means none.
    std::optional<std::string> resolved_api_token() const;
    // Where the token comes from: "config", "env:ORIK_RAVU_TOKEN", ... or "none".
    std::string token_source() const;
    // Whether invalid TLS certificates are accepted.
    bool resolved_insecure() const;
    void set_alias(const std::string& name, const std::string& expansion);
};

// Points the container key-file lookup elsewhere (tests only).
void set_container_key_file(std::string path);

}  // namespace orik
