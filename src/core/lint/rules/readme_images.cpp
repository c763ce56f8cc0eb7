// README.md with fewer than two inline images.
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"

namespace orik::core::lint::rules {
namespace {

// Warns when README.md holds fewer than two images, counted as plain occurrences of the Markdown
// and HTML image openings. A README that cannot be read gives no finding.
constexpr std::string_view kFewImages =
    "README has only {} inline image(s). Add 2+ screenshots of the tool in action (empty/loaded/error states), "
    "sized to 760px.";

// The needle must not be empty: the search resumes past each match by the needle's length, so an
// empty one would never advance.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

void readme_images(const Context& context, std::vector<Finding>& out) {
    std::optional<std::string> text = read_utf8(context, "README.md");
    if (!text) return;
    // Both notations add up, so one Markdown image and one img tag make two and pass.
    std::size_t images = occurrences(*text, "![") + occurrences(*text, "<img");
    if (images < 2) out.push_back({fill(kFewImages, {std::to_string(images)}), Level::warning});
}

}  // namespace orik::core::lint::rules
