// Platform tags as typed on the command line ("linux", "macos-arm64") and the
// choice of a release asset from a registry's list of them.
// Fields: platform text, arch text, asset list (JSON).
#include <span>

#include "commands/release/shared.hpp"
#include "core/platform.hpp"
#include "input.hpp"
#include "util/error.hpp"

using namespace orik;
namespace release = orik::commands::release;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 3);
    const std::string &platform = f[0], &arch = f[1];

    try {
        release::PlatformTag tag = release::split_platform(platform);
        // A canonical tag reads back as itself.
        std::string canonical = tag.os + (tag.arch ? "-" + *tag.arch : "");
        release::PlatformTag again = release::split_platform(canonical);
        FUZZ_CHECK(again.os == tag.os && again.arch == tag.arch);
    } catch (const Error&) {
    }
    try {
        release::normalize_platform(platform);
    } catch (const Error&) {
    }
    try {
        std::string canonical = release::normalize_arch(arch);
        FUZZ_CHECK(release::normalize_arch(canonical) == canonical);
    } catch (const Error&) {
    }

    Json assets = fuzz::registry_body(f[2]);
    if (!assets.is_array()) return 0;
    std::vector<Json> list(assets.begin(), assets.end());
    const Json* chosen = core::platform::resolve_asset(std::span<const Json>(list), platform, arch);
    FUZZ_CHECK(!chosen || (chosen >= list.data() && chosen < list.data() + list.size()));
    return 0;
}
