/*
 * Turns the environment and an owner/slug pair into places under the install prefix, and judges
 * which names may be used there. prefix_place chooses the prefix and the other paths start from
 * it. module_dir_for joins its parts without checking them, so names from outside have to go
 * through unsafe_module_part first. The remaining functions read the installed-state file and
 * format UTC times.
 */
#include "core/state.hpp"

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/private_dir.hpp"
#include "access/swap.hpp"
#include "access/temp_copy.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

namespace orik::core::state {
namespace fs = std::filesystem;
namespace {

// Paths, name checks and cache names all ask this one question, so they agree that an empty owner
// means no owner.
bool has_owner(const std::optional<std::string>& owner) { return owner && !owner->empty(); }

}  // namespace

fs::path prefix() { return prefix_place().path(); }

BelowGiven prefix_place() {
    for (const char* var : kPrefixVars)
        if (auto value = env_text(var)) return BelowGiven{fs::path(*value), ""};
    // Without a home the working directory would stand in for it: a shared
    // one would then hold the user's packages, or another user's prefix
    // would be taken for theirs.
    std::optional<fs::path> home = home_dir();
    if (!home)
        throw Error("Could not determine install prefix: no home directory; set HOME, or ORIKPKG_PREFIX to the prefix");
    return BelowGiven{*home, "project/orik_modules"};
}

fs::path module_below_prefix(const std::optional<std::string>& owner, const std::string& slug) {
    return has_owner(owner) ? fs::path(*owner) / slug : fs::path(slug);
}

fs::path module_dir_for(const std::optional<std::string>& owner, const std::string& slug) {
    return prefix() / module_below_prefix(owner, slug);
}

std::optional<std::string_view> unsafe_module_part(const std::optional<std::string>& owner, const std::string& slug) {
    bool owned = has_owner(owner);
    if (!is_name_below(slug)) return "slug";
    if (owned && !is_name_below(*owner)) return "owner";
    // This tests just the first name below the prefix: slug ".x" is refused here without an owner,
    // but not under owner "acme", where it lies one level down.
    if ((owned ? *owner : slug).front() == '.') return owned ? "owner" : "slug";
    if (owned && is_program_entry_name(*owner)) return "owner";
    if (is_program_entry_name(slug)) return "slug";
    return std::nullopt;
}

bool is_program_entry_name(std::string_view name) {
    return is_private_dir_name(name) || is_kept_name(name) || read_temp_copy_name(name) ||
           earlier_stage_writer(name);
}

std::optional<pid_t> earlier_stage_writer(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    // The last mark counts, so a slug may contain one itself: "a.tmp-b.tmp-12" is read from "12".
    // A mark at the very start leaves no slug before it and is refused.
    std::size_t mark = name.rfind(kMark);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    return read_writer(name.substr(mark + kMark.size()));
}

std::string cached_tarball_name(const std::optional<std::string>& owner, const std::string& slug,
                                const std::string& version) {
    return has_owner(owner) ? fmt::format("{}__{}-{}.tgz", *owner, slug, version)
                            : fmt::format("{}-{}.tgz", slug, version);
}

Json load_installed() {
    std::optional<std::string> text = try_read_file(prefix() / ".installed.json");
    // A missing file and broken JSON both end as an empty object, but valid JSON of another kind,
    // such as an array, is returned as it is.
    Json value = text ? parse_or_discarded(*text) : Json::object();
    return value.is_discarded() ? Json::object() : value;
}

std::string now_iso8601() { return format_iso8601(std::chrono::system_clock::now()); }

std::string format_iso8601(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor drops the part below a millisecond, so 1.9996 s prints as 01.999 and does not carry
    // into the next second.
    auto ms = std::max(floor<milliseconds>(when.time_since_epoch()), milliseconds(0));
    sys_days day = floor<days>(sys_time<milliseconds>(ms));
    year_month_day date(day);
    // What remains after midnight is the time of day: 90061001 ms is day 1 plus 3661001 ms, giving
    // 1970-01-02T01:01:01.001Z.
    hh_mm_ss<milliseconds> time(ms - day.time_since_epoch());
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

}  // namespace orik::core::state
