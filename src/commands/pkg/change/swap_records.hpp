#pragma once
// Each swap a verb makes (access/swap.hpp) keeps one of the records below,
// for the next run to tell, after a kill, whether the installed state ever
// recorded the change.
#include <string>
#include <string_view>

#include "access/swap.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::change {

// The record of a change a verb makes for `package` in the prefix whose
// identity is `prefix` (entry_identity of the prefix), of which the
// installed state holds the record `before` until the change is recorded
// (none: it records nothing of the package).
std::string change_record(const std::string& prefix, const std::string& package, const Json* before);

// What a run in the prefix `prefix`, whose installed state is `installed`,
// does with a swap a killed run left, by its `record`: another prefix's is
// left for a run there to settle (the skills directory serves every prefix
// of the user's); one whose change the state never recorded (it holds for
// the package exactly what it held before the change) is undone; any other
// is dropped. Records of earlier versions name no prefix, and tell the
// state before by less: an install's [package, version] (null: not
// installed) is undone while the state records that version, an
// uninstall's {"uninstalled": package} while the state still records the
// package. A record of any other form is no run's.
SwapVerdict judge_change(const std::string& prefix, const Json& installed, std::string_view record);

// Settles `dir` against the installed state `installed` of the prefix
// `prefix` (SwapDir::settle, judge_change), saying its warnings; with
// earlier_form for the stages of an owner directory.
void settle_swaps(SwapDir& dir, const std::string& prefix, const Json& installed,
                  const EarlierForm& earlier_form = nullptr);

}  // namespace orik::commands::pkg::change
