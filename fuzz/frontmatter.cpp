// The YAML front matter of a SKILL.md file, read strictly and, failing that,
// line by line.
#include "core/lint/frontmatter.hpp"
#include "input.hpp"

namespace lint = orik::core::lint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto report = lint::analyze_frontmatter(text);
    FUZZ_CHECK(report.has_value() == lint::frontmatter_body(text).has_value());
    if (report) {
        // Both readings promise a trimmed, non-empty value or none.
        for (const auto& field : {report->name, report->description})
            FUZZ_CHECK(!field || (!field->empty() && orik::utf8_trim(*field).size() == field->size()));
    }
    return 0;
}
