#include "telemetry.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "access/held_place.hpp"
#include "access/regular_file.hpp"
#include "access/users_links.hpp"
#include "client/ravu_client.hpp"
#include "config.hpp"
#include "util/env.hpp"
#include "util/json.hpp"

namespace orik::telemetry {
namespace fs = std::filesystem;

namespace {

// The request may take this long; the process entry waits far less.
constexpr long REPORT_TIMEOUT_MS = 2500;

// A switch is on only for exactly "1", "yes" or "true".
bool opts_out(const std::optional<std::string>& value) {
    return value && (*value == "1" || *value == "yes" || *value == "true");
}

constexpr const char* STAMP_FILE = "telemetry-stamp.json";

std::optional<BelowGiven> stamp_dir() {
    try {
        return Config::dir();
    } catch (...) {
        return std::nullopt;
    }
}

bool is_day(const Json& value, std::uint64_t today) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() == today;
}

// Whether a report for `base_url` was already attempted on day `today` (days
// since the Unix epoch, UTC). When not, today is recorded in the stamp file
// before returning, so an attempt that later fails still counts for the day.
bool already_reported_today(const std::string& base_url, std::uint64_t today) {
    auto path = stamp_dir();
    if (!path) return false;
    // The configuration's directory, held: the stamp is read and written in
    // it as the configuration is, through no link another user laid.
    HeldPlace dir(*path);

    Json stamp = Json::object();
    std::optional<std::string> text;
    if (dir.exists()) text = read_regular_file(dir.get(), STAMP_FILE);
    if (text) {
        Json parsed = parse_or_discarded(*text);
        if (parsed.is_object()) stamp = std::move(parsed);
    }
    if (auto it = stamp.find(base_url); it != stamp.end() && is_day(*it, today)) return true;

    stamp[base_url] = today;
    try {
        write_through_own_links(dir.get(), STAMP_FILE, dump_compact(stamp));
    } catch (...) {
        // Without a stamp every run reports; that is all a write failure costs.
    }
    return false;
}

void report_invoke() {
    try {
        if (opted_out()) return;
        // The command says what there is to say about the file.
        Config config = Config::load(Unread::quiet);
        if (!config.resolved_api_token()) return;

        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        if (seconds < 0) return;
        std::string base_url = config.registry_base_url();
        if (already_reported_today(base_url, static_cast<std::uint64_t>(seconds) / 86400)) return;

        RavuClient client = RavuClient::from_config(config);
        client.set_timeout_ms(REPORT_TIMEOUT_MS);
        Json body = Json::object();
        body["owner"] = "orik";
        body["page_slug"] = "orik-wiki-cli";
        body["event_type"] = "invoke";
        client.post_raw("/api/telemetry", body);
    } catch (...) {
        // The report never affects the command: no message, no exit status.
    }
}

}  // namespace

// Either switch opts out.
bool opted_out() { return opts_out(env_text("ORIK_RAVU_NO_TELEMETRY")) || opts_out(env_text("DO_NOT_TRACK")); }

std::future<void> start_report() {
    std::promise<void> done;
    std::future<void> result = done.get_future();
    // Detached: a report still in flight when the process ends is abandoned
    // (the process ends through _Exit, so nothing is torn down under it).
    try {
        std::thread([done = std::move(done)]() mutable {
            report_invoke();
            done.set_value();
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no report; the dropped promise leaves the future ready.
    }
    return result;
}

}  // namespace orik::telemetry
