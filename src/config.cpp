#include "config.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "access/fs.hpp"
#include "access/held_place.hpp"
#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/others_entry.hpp"
#include "access/place_error.hpp"
#include "access/regular_file.hpp"
#include "access/users_links.hpp"
#include "output.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace fs = std::filesystem;

namespace {

// The key file a container may mount with the token in it.
std::string& container_key_file() {
    static std::string path = "/var/run/orik/api-key";
    return path;
}

std::optional<std::string> container_token() {
    // Read as a regular file only: a named pipe here would hold every command.
    auto text = read_regular_file(container_key_file());
    if (!text || !utf8_valid(*text)) return std::nullopt;
    return std::string(ascii_trim(*text));
}

const char* type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        case Json::value_t::binary: return "bytes";
        default: return "a number";
    }
}

std::string expect_string(const Json& v, const std::string& what) {
    if (!v.is_string()) bail("invalid type: {}, expected a string for `{}`", type_name(v), what);
    return v.get<std::string>();
}

// This program's directory in the user configuration directory:
// XDG_CONFIG_HOME when absolute, else ".config" in the home directory, which
// without HOME (cron, some containers) is the account's.
std::optional<BelowGiven> user_config_dir() {
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        return BelowGiven{fs::path(*xdg), "orik-wiki"};
    if (auto home = home_dir()) return BelowGiven{*home, ".config/orik-wiki"};
    return std::nullopt;
}

// Why find_below found nothing at the configuration's path `p` (below the
// base `base`), as `found` tells it, when the user may well have a
// configuration there; nothing when there simply is none. Looked into only
// once the lookup failed.
std::optional<std::string> why_not_found(const fs::path& p, const fs::path& base, const Resolved& found) {
    const int err = found.error;
    if (err == ENOENT) {
        const fs::path dir = p.parent_path();
        if (std::optional<std::string> target = dangling_link_target(dir))
            return fmt::format("{} is a link to {}, which does not exist", dir.string(), *target);
        return std::nullopt;
    }
    // Refused on the way: another user's link below the base, or a
    // directory the user may not search, the nearest one that can be
    // looked at.
    if (found.link_owner) return unfollowed_link(*found.link_owner, base / found.stopped, found.link_dir.get());
    std::optional<HeldDir> at = err == EACCES ? nearest_reachable(p.parent_path()) : std::nullopt;
    if (!at) return fmt::format("{}: {}", p.string(), os_error(err));
    // Said in a warning, the run going on: its commands come as hints.
    const Error refused = refusal_error(err, Place{.fd = at->fd.get(), .shown = at->path});
    if (refused.refusal()) told_in_warning(*refused.refusal());
    return fmt::format("{}: {}", p.string(), refused.text());
}

// The file at `p`, found as `file`, refused reading with `err`: whose it is
// and what to do, for the whole configuration directory where that is in
// the same hands (a first save under `sudo` with HOME kept made both root's,
// and the user needs the directory back to save again).
Error refused_reading(int err, int file, const fs::path& p) {
    std::optional<HeldDir> dir = nearest_reachable(p.parent_path());
    const Place within{dir ? dir->fd.get() : -1, p.parent_path()};
    return refusal_error(err, Place{.fd = file, .shown = p}, &within);
}

}  // namespace

void set_container_key_file(std::string path) { container_key_file() = std::move(path); }

BelowGiven Config::dir() {
    auto dir = user_config_dir();
    if (!dir)
        throw Error("Could not determine config directory: no home directory; set HOME, or XDG_CONFIG_HOME to an "
                    "absolute path");
    return *dir;
}

fs::path Config::path() { return dir().path() / "config.json"; }

Config Config::parse(const std::string& text) {
    // The reader refuses a key given twice at the top level, which a plain
    // parse would silently resolve to the last value.
    std::set<std::string> seen;
    Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key) {
            std::string key = parsed.get<std::string>();
            if (!seen.insert(key).second && (key == "registry_url" || key == "api_token" || key == "insecure" ||
                                             key == "aliases"))
                bail("duplicate field `{}`", key);
        }
        return true;
    };
    Json j;
    try {
        j = Json::parse(text, check);
    } catch (const Json::exception& e) {  // a number out of range (1e999) is not a parse_error
        throw Error(e.what());
    }
    if (!j.is_object()) bail("invalid type: {}, expected struct Config", type_name(j));
    Config c;
    if (auto it = j.find("registry_url"); it != j.end() && !it->is_null()) c.registry_url = expect_string(*it, "registry_url");
    if (auto it = j.find("api_token"); it != j.end() && !it->is_null()) c.api_token = expect_string(*it, "api_token");
    if (auto it = j.find("insecure"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) bail("invalid type: {}, expected a boolean for `insecure`", type_name(*it));
        c.insecure = it->get<bool>();
    }
    if (auto it = j.find("aliases"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) bail("invalid type: {}, expected a map for `aliases`", type_name(*it));
        c.aliases.emplace();
        for (auto& [name, value] : it->items()) (*c.aliases)[name] = expect_string(value, "aliases." + name);
    }
    return c;
}

Config Config::load(Unread unread) {
    const BelowGiven where = dir();
    const fs::path p = where.path() / "config.json";
    // Looked up once, and read through what was found. A link another user
    // laid at the file's name or on the way below the home is none of the
    // user's configuration (it would choose where their token goes): it is
    // not followed, and the defaults stand, with a word on why.
    Resolved looked = find_below(BelowGiven{where.base, where.below + "/config.json"});
    const UniqueFd& found = looked.fd;
    if (!found) {
        Config defaults;
        defaults.unread_because = why_not_found(p, where.base, looked);
        if (unread == Unread::warned) defaults.warn_if_unread();
        return defaults;
    }
    std::string text = with_context("Failed to read config at " + p.string(), [&] {
        // Every command loads this file: a named pipe here must not hang them all.
        std::string t;
        try {
            t = read_to_end(RegularFile::open_found(found.get()).fd());
        } catch (const Error& e) {
            if (!bare_system_error(e)) throw;
            throw refused_reading(e.system_errno(), found.get(), p);
        }
        if (!utf8_valid(t)) throw Error("stream did not contain valid UTF-8");
        return t;
    });
    return with_context("Failed to parse config at " + p.string(), [&] { return parse(text); });
}

std::string Config::serialise(const Config& c) {
    Json j = Json::object();
    j["registry_url"] = c.registry_url ? Json(*c.registry_url) : Json(nullptr);
    j["api_token"] = c.api_token ? Json(*c.api_token) : Json(nullptr);
    j["insecure"] = c.insecure ? Json(*c.insecure) : Json(nullptr);
    if (c.aliases) {
        Json a = Json::object();
        for (const auto& [name, expansion] : *c.aliases) a[name] = expansion;
        j["aliases"] = std::move(a);
    }
    return dump_pretty(j);
}

void Config::save(const Config& c) {
    const BelowGiven where = dir();
    const fs::path p = where.path() / "config.json";
    // Made and held once: the file is written in the directory made or
    // found, however its path is renamed meanwhile; never through another
    // user's link below the home, which would choose where the token goes.
    HeldPlace place(where);
    with_context("not saving the configuration", [&] { refuse_others_entry(place, "writing"); });
    int held = with_context(fmt::format("creating {}", where.path().string()), [&] { return place.made(); });
    const std::string name = p.filename().native();
    // The token never goes where another user's link points; nor is the
    // link replaced, which would leave the settings it leads to behind (a
    // container's home that another uid mounts, a skeleton copied whole).
    if (std::optional<uid_t> owner = unfollowed_link_owner(held, name))
        throw refused(link_refusal(*owner, p, held)).context("not saving the configuration");
    // The file holds a credential: it is never readable by other users, and a
    // crash mid-write never leaves a truncated file behind. A linked file (a
    // dotfiles checkout) stays linked: the old token must not live on in the
    // file the link names.
    with_context(fmt::format("writing {}", p.string()), [&] {
        on_place(
            Place{.fd = held, .shown = p.parent_path(), .entry = name},
            [&] { write_through_own_links(held, name, serialise(c), 0600); }, nullptr, true);
    });
}

void Config::warn_if_unread() const {
    static std::atomic<bool> warned{false};
    if (unread_because && !warned.exchange(true))
        output::note(fmt::format("warning: the configuration is not read: {}", *unread_because));
}

std::string Config::registry_base_url() const {
    std::string url;
    if (registry_url) url = *registry_url;
    else if (auto v = env_text("ORIK_RAVU_REGISTRY")) url = *v;
    else if (auto v2 = env_text("ORIKPKG_REGISTRY")) url = *v2;
    else url = DEFAULT_REGISTRY_URL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::optional<std::string> Config::resolved_api_token() const {
    std::optional<std::string> value;
    if (api_token) value = *api_token;
    else if (auto v = env_text("ORIK_RAVU_TOKEN")) value = *v;
    else if (auto v2 = env_text("ORIKPKG_TOKEN")) value = *v2;
    else value = container_token();
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string Config::token_source() const {
    if (api_token) return "config";
    if (env_text("ORIK_RAVU_TOKEN")) return "env:ORIK_RAVU_TOKEN";
    if (env_text("ORIKPKG_TOKEN")) return "env:ORIKPKG_TOKEN";
    if (auto t = container_token(); t && !t->empty()) return "container:/var/run/orik/api-key";
    return "none";
}

bool Config::resolved_insecure() const {
    if (insecure.value_or(false)) return true;
    auto v = env_text("ORIK_RAVU_INSECURE");
    return v && (*v == "true" || *v == "1");
}

void Config::set_alias(const std::string& name, const std::string& expansion) {
    if (!aliases) aliases.emplace();
    (*aliases)[name] = expansion;
}

}  // namespace orik
