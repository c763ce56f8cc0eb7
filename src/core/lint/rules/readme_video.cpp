// README.md without a video.
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/regex.hpp"

namespace orik::core::lint::rules {

void readme_video(const Context& context, std::vector<Finding>& out) {
    std::optional<std::string> text = read_utf8(context, "README.md");
    if (!text) return;
    Regex video = compile_regex(R"((?i)<video|\.webm|\.mp4|youtube|vimeo|<iframe)");
    if (!regex_search(*video, *text))
        out.push_back({"README has no video. A walkthrough with voiceover and chapters dramatically improves a "
                       "listing; record one and embed it.",
                       Level::warning});
}

}  // namespace orik::core::lint::rules
