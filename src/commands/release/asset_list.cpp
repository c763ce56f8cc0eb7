/*
 * Reads the assets out of a version's answer and keeps those that suit the request and can be
 * fetched. Gaps are filled with defaults first, so the filters judge "any" where the registry sent
 * no platform or arch. A body without an asset array gives an empty list, not a failure.
 */
#include "commands/release/asset_list.hpp"

#include "commands/release/shared.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"

namespace orik::commands::release {
namespace {

bool wanted(const std::optional<std::string>& want_platform, const std::optional<std::string>& want_arch,
            const std::string& platform, const std::string& arch) {
    if (want_platform) {
        // Normalised per asset on purpose: an empty list never judges the flag.
        std::string os = normalize_platform(*want_platform);
        if (platform != os && platform != "any") return false;
    }
    // The arch is compared as typed, unlike the platform. Asked for "arm64", an asset marked
    // "arm64", "universal" or "any" passes and "x64" does not.
    if (want_arch && arch != *want_arch && arch != "universal" && arch != "any") return false;
    return true;
}

}  // namespace

std::vector<ListedAsset> listed_assets(const Json& body, const std::optional<std::string>& platform,
                                       const std::optional<std::string>& arch) {
    std::vector<ListedAsset> out;
    const Json* assets = read::member(body, "assets");
    if (!assets || !assets->is_array()) return out;
    for (const Json& asset : *assets) {
        ListedAsset a{.filename = read::text(asset, "filename").value_or("asset"),
                      .platform = read::text(asset, "platform").value_or("any"),
                      .arch = read::text(asset, "arch").value_or("any"),
                      .url = read::text(asset, "download_url").value_or(""),
                      .sha256 = read::text(asset, "sha256").value_or(""),
                      .local = std::nullopt};
        // The filter runs before the address is looked at, so a bad platform fails even when the
        // asset has no address.
        if (!wanted(platform, arch, a.platform, a.arch) || a.url.empty()) continue;
        // A refused name leaves `local` empty but keeps the asset in the list, so callers must
        // check it before writing.
        if (PartsBelow below = parts_below(a.filename); below.refused.empty()) a.local = below.joined();
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace orik::commands::release
