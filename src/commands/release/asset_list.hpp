#pragma once
// A version's asset list as the registry sends it: the assets that suit the
// requested platform and arch, where each is fetched from, and the name it
// may be written under.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orik::commands::release {

struct ListedAsset {
    std::string filename;  // as sent ("asset" when none was)
    std::string platform;  // as sent ("any" when none was)
    std::string arch;      // as sent ("any" when none was)
    std::string url;       // never empty
    std::string sha256;    // the published digest ("" when none was)
    // The file name as a path below the output directory; nothing when it
    // would lead elsewhere (absolute, "..", NUL) or names no file.
    std::optional<std::filesystem::path> local;
};

// The assets of the list body, in its order, that carry a download address
// and pass the filters: `platform` (any spelling; it fails when it names an
// arch, but only once an asset is there to judge) and `arch`.
std::vector<ListedAsset> listed_assets(const Json& body, const std::optional<std::string>& platform,
                                       const std::optional<std::string>& arch);

}  // namespace orik::commands::release
