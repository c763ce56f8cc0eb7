#pragma once
// Module directories and skills are put in place and taken away through
// swaps (access/swap.hpp): in each owner directory a run works in, its
// private directory tagged kStageTag, and in the skills root one tagged
// kSkillsTag. Each swap keeps one of the records below, for the next run to
// tell, after a kill, whether the installed state ever recorded the change.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/swap.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::install {

// The tags of the run's private directories in owner directories and in
// the skills root.
inline constexpr const char* kStageTag = "stage";
inline constexpr const char* kSkillsTag = "skills";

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

// The swaps of a run in the owner directories it works in, by owner (""
// for the prefix itself), each settled against the installed state the
// first time the run looks at it (SwapDir::settle, its warnings said).
class OwnerStages {
public:
    // The stage of the held owner directory `owner` (shown as `owner_shown`),
    // settled against `installed` on first use.
    SwapDir& in(const std::string& key, int owner, const std::filesystem::path& owner_shown, const Json& installed);

private:
    std::map<std::string, std::unique_ptr<SwapDir>> stages_;
};

// Settles `dir` against `installed` (SwapDir::settle), saying its warnings;
// with earlier_form for the stages of an owner directory.
void settle_swaps(SwapDir& dir, const Json& installed, const EarlierForm& earlier_form = nullptr);

}  // namespace orik::commands::pkg::install
