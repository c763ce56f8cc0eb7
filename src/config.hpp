#pragma once
// The persisted configuration and the rules that resolve each setting from
// the file, the environment and the container key file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "access/open_below.hpp"
#include "util/registry_hosts.hpp"

namespace orik {

// The registry's public address, used when nothing else names one.
inline constexpr const char* DEFAULT_REGISTRY_URL = "https://wiki.orik.dev";
// The lint names this host as the canonical origin; the two must not drift apart.
static_assert(std::string_view(DEFAULT_REGISTRY_URL).substr(8) == DEFAULT_PUBLIC_HOST);

// What load() does about a file it could not read.
enum class Unread : bool {
    warned,  // says why on standard error, once a run
    quiet,   // leaves it to the caller (a report of its own, or none)
};

struct Config {
    std::optional<std::string> registry_url;
    std::optional<std::string> api_token;
    std::optional<bool> insecure;
    std::optional<std::map<std::string, std::string>> aliases;
    // Why the file was passed over for the defaults though the user may have
    // one (another user's link at its name, a directory link leading
    // nowhere, a directory that cannot be looked into); none when it was
    // read or there simply is none.
    std::optional<std::string> unread_because;

    // "<config dir>/orik-wiki/config.json".
    static std::filesystem::path path();
    // "<config dir>/orik-wiki", as a place to hold: below XDG_CONFIG_HOME or
    // the home, through no link of another user's (BelowGiven).
    static BelowGiven dir();
    static Config load(Unread unread = Unread::warned);
    // Refuses to replace another user's link at the file's name: the
    // settings it leads to are theirs, or the user's in a place they share.
    static void save(const Config& config);
    // Says why the file was not read on standard error, once a run however
    // often the configuration is loaded; nothing when it was read.
    void warn_if_unread() const;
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
