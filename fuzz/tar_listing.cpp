// The archive check over listings as tar prints them for a hostile archive.
// Fields: the name listing, then the verbose one (empty without a NUL).
#include "core/archive_safety.hpp"
#include "input.hpp"

namespace archive_safety = orik::core::archive_safety;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto nul = text.find('\0');
    std::string_view names = text.substr(0, nul);
    std::string_view verbose = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    auto problems = archive_safety::listing_problems(names, verbose);
    // Whatever the verbose listing says, a single name that escapes is always caught.
    if (names.find('\n') == std::string_view::npos && archive_safety::is_unsafe_archive_path(names))
        FUZZ_CHECK(!problems.empty());
    return 0;
}
