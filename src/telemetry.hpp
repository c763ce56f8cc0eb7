#pragma once
// The once-a-day usage report: one small POST per registry and UTC day,
// sent in the background beside the command and never allowed to hold it up.
#include <future>

namespace orik::telemetry {

// Sends the report on a thread of its own when the user has not opted out,
// holds a token and has not reported to this registry today. Silent: every
// failure is swallowed. The future becomes ready when the report is done; the
// process may end without waiting for it.
std::future<void> start_report();

// Whether the user opted out of the report (ORIK_RAVU_NO_TELEMETRY or
// DO_NOT_TRACK set to "1", "yes" or "true").
bool opted_out();

}  // namespace orik::telemetry
