#include "commands/release/asset_list.hpp"

#include <algorithm>

#include "commands/release/shared.hpp"
#include "util/json_read.hpp"

namespace orik::commands::release {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> local_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool wanted(const std::optional<std::string>& want_platform, const std::optional<std::string>& want_arch,
            const std::string& platform, const std::string& arch) {
    if (want_platform) {
        // Normalised per asset on purpose: an empty list never judges the flag.
        std::string os = normalize_platform(*want_platform);
        if (platform != os && platform != "any") return false;
    }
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
        if (!wanted(platform, arch, a.platform, a.arch) || a.url.empty()) continue;
        a.local = local_name(a.filename);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace orik::commands::release
