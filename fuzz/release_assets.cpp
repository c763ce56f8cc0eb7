// A version's asset list as release download and verify read it: the
// filters, the download addresses and the local names.
// Fields: --platform (absent when empty), --arch (absent when empty), list body.
#include "commands/release/asset_list.hpp"
#include "input.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"

using namespace orik;
namespace release = orik::commands::release;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 3);
    std::optional<std::string> platform, arch;
    if (!f[0].empty()) platform = f[0];
    if (!f[1].empty()) arch = f[1];
    Json body = fuzz::registry_body(f[2]);
    std::vector<release::ListedAsset> assets;
    try {
        assets = release::listed_assets(body, platform, arch);
    } catch (const Error&) {
        // A --platform that names an arch is refused once there is an asset.
        return 0;
    }
    for (const release::ListedAsset& a : assets) {
        FUZZ_CHECK(!a.url.empty());
        if (!a.local) continue;
        // A local name never leads out of the output directory, and the
        // writer takes each of its parts as the name it is.
        FUZZ_CHECK(a.local->is_relative() && !a.local->empty());
        for (const auto& part : *a.local) FUZZ_CHECK(is_name_below(part.native()));
    }
    return 0;
}
