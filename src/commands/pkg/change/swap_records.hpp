#pragma once
// Each swap a verb makes (access/swap.hpp) keeps one of the records below,
// for the next run to tell, after a kill, whether the installed state ever
// recorded the change.
#include <optional>
#include <string>
#include <string_view>

#include "access/swap.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::change {

// The record of a change an install makes for `package`, of which the
// installed state records `recorded_version` until then (nothing: it is
// not installed).
std::string install_change(const std::string& package, const std::optional<std::string>& recorded_version);
// The record of a change an uninstall makes for `package`.
std::string uninstall_change(const std::string& package);
// Whether the change `record` describes was never made good, so that a
// later run undoes it: an install's, while the installed state `installed`
// still records the package as it stood before. An uninstall killed before
// it recorded its removal leaves the package recorded and its module gone,
// and the next install that names the package installs it again (its
// uninstall script has run); a record of any other form is no run's.
bool change_unrecorded(const Json& installed, std::string_view record);

// Settles `dir` against `installed` (SwapDir::settle), saying its warnings;
// with earlier_form for the stages of an owner directory.
void settle_swaps(SwapDir& dir, const Json& installed, const EarlierForm& earlier_form = nullptr);

}  // namespace orik::commands::pkg::change
