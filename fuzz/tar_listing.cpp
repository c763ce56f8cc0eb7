// The archive check over listings as tar prints them for a hostile archive.
// Fields: the name listing, then the verbose one (absent without a NUL).
#include "core/archive_safety.hpp"
#include "input.hpp"

namespace archive_safety = orik::core::archive_safety;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto nul = text.find('\0');
    std::optional<std::string_view> verbose;
    if (nul != std::string_view::npos) verbose = text.substr(nul + 1);
    auto problems = archive_safety::listing_problems(text.substr(0, nul), verbose);
    // Whatever the verbose listing says, a name that escapes is always caught.
    if (archive_safety::is_unsafe_archive_path(text.substr(0, nul)) && text.substr(0, nul).find('\n') == std::string_view::npos)
        FUZZ_CHECK(!problems.empty());
    return 0;
}
