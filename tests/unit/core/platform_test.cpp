/*
 * Checks which release asset `resolve_asset` picks from a JSON list for a given platform and
 * architecture. Each row names the expected asset by its index, which the loop turns into an
 * address to compare with the returned pointer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform.hpp"

namespace orik::core::platform {
namespace {

// The rows fix three passes over the list: exact platform and arch, then the platform with a
// neutral arch, then a neutral platform. A later asset from an earlier pass wins: with [any,
// linux/any] and linux/x64 the answer is index 1.
TEST(ResolveAsset, Passes) {
    struct Case {
        std::string name;
        Json assets;
        std::string platform, arch;
        int expected;  // index into assets, -1 for none
    };
    const std::vector<Case> cases = {
        {"exact beats an earlier neutral arch",
         Json::parse(R"([{"platform":"linux","arch":"any"},{"platform":"linux","arch":"x64"}])"), "linux", "x64",
         1},
        {"platform-neutral fallback",
         Json::parse(R"([{"platform":"darwin","arch":"arm64"},{"platform":"any","arch":"any"}])"), "linux", "x64",
         1},
        {"universal arch", Json::parse(R"([{"platform":"linux","arch":"universal"}])"), "linux", "x64", 0},
        {"other arch never falls back", Json::parse(R"([{"platform":"linux","arch":"arm64"}])"), "linux", "x64",
         -1},
        {"arch-neutral beats platform-neutral",
         Json::parse(R"([{"platform":"any"},{"platform":"linux","arch":"any"}])"), "linux", "x64", 1},
        {"missing arch counts as any", Json::parse(R"([{"platform":"linux"}])"), "linux", "riscv", 0},
        {"missing platform is platform-neutral whatever the arch", Json::parse(R"([{"arch":"arm64"}])"), "linux",
         "x64", 0},
        {"non-string members count as any", Json::parse(R"([{"platform":7,"arch":null}])"), "linux", "x64", 0},
        {"non-object asset counts as any/any", Json::parse(R"(["x"])"), "linux", "x64", 0},
        {"comparison is case-sensitive", Json::parse(R"([{"platform":"Linux","arch":"x64"}])"), "linux", "x64",
         -1},
        {"first in list order within a pass",
         Json::parse(R"([{"platform":"linux","arch":"x64","n":1},{"platform":"linux","arch":"x64","n":2}])"),
         "linux", "x64", 0},
        {"empty list", Json::array(), "linux", "x64", -1},
    };
    for (const Case& c : cases) {
        // A reference, not a copy: the result points into the list passed in, so both pointers
        // must refer to the same array.
        const auto& list = c.assets.get_ref<const Json::array_t&>();
        const Json* got = resolve_asset(list, c.platform, c.arch);
        // Comparing addresses also tells apart assets with equal fields.
        const Json* want = c.expected < 0 ? nullptr : &list[static_cast<std::size_t>(c.expected)];
        EXPECT_EQ(got, want) << c.name;
    }
}

}  // namespace
}  // namespace orik::core::platform
