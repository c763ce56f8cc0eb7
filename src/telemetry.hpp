#pragma once
// The once-a-day usage report: one small POST per registry and UTC day,
// sent in the background beside the command and never allowed to hold it up.
#include <cstdint>
#include <future>
#include <string>

namespace orik::telemetry {

// ORIK_RAVU_NO_TELEMETRY, else DO_NOT_TRACK, set to exactly "1", "yes" or "true".
bool opted_out();

// Whether a report for `base_url` was already attempted on day `today` (days
// since the Unix epoch, UTC). When not, today is recorded in the stamp file
// before returning, so an attempt that later fails still counts for the day.
bool already_reported_today(const std::string& base_url, std::uint64_t today);

// Sends the report when the user has not opted out, holds a token and has not
// reported to this registry today. Silent: every failure is swallowed.
void report_invoke();

// Runs `report_invoke` on a thread of its own. The future becomes ready when
// the report is done; the process may end without waiting for it.
std::future<void> start_report();

}  // namespace orik::telemetry
