// Version arithmetic over arbitrary texts: parse, order, ranges and bumps.
// Fields: version a, version b, range, bump kind.
#include "core/semver.hpp"
#include "input.hpp"
#include "util/error.hpp"

using namespace orik;
namespace semver = orik::core::semver;

namespace {

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 4);
    const std::string &a = f[0], &b = f[1], &range = f[2], &kind = f[3];

    auto parsed = semver::parse(a);
    FUZZ_CHECK(semver::cmp(a, a) == std::strong_ordering::equal);
    FUZZ_CHECK(semver::cmp(a, b) == reversed(semver::cmp(b, a)));
    FUZZ_CHECK(semver::cmp_prerelease(a, b) == reversed(semver::cmp_prerelease(b, a)));

    auto included = semver::range_includes(range, a);
    if (included && *included && parsed && (range.starts_with('^') || range.starts_with('~')))
        FUZZ_CHECK(semver::cmp(a, std::string_view(range).substr(1)) != std::strong_ordering::less);

    try {
        std::string next = semver::bump(a, kind);
        // A bump by kind always yields a later version; an explicit one is taken as given.
        FUZZ_CHECK(semver::parse(next));
        if (!semver::parse(kind)) FUZZ_CHECK(semver::cmp(next, a) == std::strong_ordering::greater);
    } catch (const Error&) {
    }
    return 0;
}
