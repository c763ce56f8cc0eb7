// The SKILL.md front-matter repair over any text.
#include "core/lint/fix.hpp"
#include "core/lint/frontmatter.hpp"
#include "input.hpp"

namespace lint = orik::core::lint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> fixed = lint::fix_frontmatter(text);
    if (fixed) {
        // A repaired document still has its block, and a second repair finds
        // nothing left to do: the fix never loops on its own output.
        FUZZ_CHECK(lint::frontmatter_body(*fixed).has_value());
        FUZZ_CHECK(!lint::fix_frontmatter(*fixed).has_value());
    }
    return 0;
}
