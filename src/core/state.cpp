#include "core/state.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "util/env.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/path_parts.hpp"

namespace orik::core::state {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInstalledFile = ".installed.json";
constexpr const char* kLockFile = ".lock.json";

bool has_owner(const std::optional<std::string>& owner) { return owner && !owner->empty(); }

std::optional<Json> load_json(const fs::path& path) {
    auto text = try_read_file(path);
    if (!text) return std::nullopt;
    Json value = parse_or_discarded(*text);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void save_json(const char* name, const Json& value) {
    ensure_prefix();
    with_context(fmt::format("writing {}", name),
                 [&] { write_file_atomic_bare(prefix() / name, dump_pretty(value)); });
}

}  // namespace

fs::path prefix() {
    for (const char* var : {"ORIKPKG_PREFIX", "ORIK_RAVU_PREFIX"})
        if (auto value = env_text(var)) return fs::path(*value);
    fs::path base = home_dir().value_or(fs::path("."));
    return base / "project" / "orik_modules";
}

void ensure_prefix() {
    fs::path root = prefix();
    create_dirs(root);
    create_dirs(root / ".cache");
}

fs::path module_dir_for(const std::optional<std::string>& owner, const std::string& slug) {
    return has_owner(owner) ? prefix() / *owner / slug : prefix() / slug;
}

std::optional<std::string_view> unsafe_module_part(const std::optional<std::string>& owner, const std::string& slug) {
    bool owned = has_owner(owner);
    if (!is_name_below(slug)) return "slug";
    if (owned && !is_name_below(*owner)) return "owner";
    if ((owned ? *owner : slug).front() == '.') return owned ? "owner" : "slug";
    return std::nullopt;
}

fs::path cached_tarball_path(const std::optional<std::string>& owner, const std::string& slug,
                             const std::string& version) {
    std::string file = has_owner(owner) ? fmt::format("{}__{}-{}.tgz", *owner, slug, version)
                                        : fmt::format("{}-{}.tgz", slug, version);
    return prefix() / ".cache" / file;
}

Json load_installed() { return load_json(prefix() / kInstalledFile).value_or(Json::object()); }

void save_installed(const Json& value) { save_json(kInstalledFile, value); }

std::optional<Json> load_lock() { return load_json(prefix() / kLockFile); }

void save_lock(const Json& value) { save_json(kLockFile, value); }

std::string now_iso8601() { return format_iso8601(std::chrono::system_clock::now()); }

std::string format_iso8601(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto ms = std::max(floor<milliseconds>(when.time_since_epoch()), milliseconds(0));
    sys_days day = floor<days>(sys_time<milliseconds>(ms));
    year_month_day date(day);
    hh_mm_ss<milliseconds> time(ms - day.time_since_epoch());
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

}  // namespace orik::core::state
