// install.sh copying into a standard install target without a symlink.
#include <algorithm>
#include <array>

#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

// Looks in install.sh for copy commands that name a standard install target and have no symlink
// command close by. The script is split into lines, each candidate line is judged together with
// its neighbours, and the offenders are gathered into a single error. A package that declares
// itself bundled is left alone before the script is even read.
constexpr std::array<std::string_view, 4> kInstallTargets = {"/.local/bin/", "/usr/local/bin/", "/.claude/skills/",
                                                             "/.orik/skills/"};
// The window is three lines above and two below the copy: for index 10 it covers 7 to 12, for
// index 1 it covers 0 to 3, cut at the ends of the script.
constexpr std::size_t kLinesBefore = 3;
constexpr std::size_t kLinesAfter = 2;
constexpr std::string_view kCopiesWithoutLink =
    "install.sh copies files into a standard install target without a symlink. The Orik convention is to symlink (ln "
    "-sfn) install targets back into ~/project/orik_modules/<slug>/ so edits propagate and reinstalls don't clobber. "
    "If this app ships a prebuilt binary or only wires hooks/config, set \"bundled\": true in package.json to opt "
    "out. Offending line(s):\n{}";

bool opted_out(const Json& json) {
    if (!json.is_object()) return false;
    auto bundled = json.find("bundled");
    // Only the JSON boolean true opts out here; the string "true" does not, and falls through to
    // install_style.
    if (bundled != json.end() && bundled->is_boolean() && bundled->get<bool>()) return true;
    const std::string* style = read::text_ptr(json, "install_style");
    return style && *style == "bundled";
}

// Lines split at "\n" only: a "\r" stays part of its line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // The rest after the last newline is always added, even when empty, so the result has
            // at least one line and lines.size() - 1 in the caller cannot wrap around.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

void install_symlink(const Context& context, std::vector<Finding>& out) {
    if (opted_out(context.json())) return;
    std::optional<std::string> text = read_utf8(context, "install.sh");
    if (!text) return;
    Regex copy = compile_regex(R"(\b(cp|install\s+-m|rsync)\b)");
    Regex link = compile_regex(R"(\bln\s+-s)");
    if (!copy || !link) return;
    std::vector<std::string_view> lines = split_lines(*text);
    std::string recorded;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Comment lines are skipped as copy candidates, whatever their indentation.
        if (utf8_trim(line).starts_with("#")) continue;
        if (!regex_search(*copy, line)) continue;
        bool target = std::any_of(kInstallTargets.begin(), kInstallTargets.end(),
                                  [&](std::string_view t) { return line.find(t) != std::string_view::npos; });
        if (!target) continue;
        // The index is unsigned, so it is compared before subtracting; otherwise the first three
        // lines would wrap to a huge value.
        std::size_t first = i >= kLinesBefore ? i - kLinesBefore : 0;
        std::size_t last = std::min(lines.size() - 1, i + kLinesAfter);
        std::string window;
        for (std::size_t j = first; j <= last; ++j) {
            if (j > first) window += '\n';
            window += lines[j];
        }
        if (regex_search(*link, window)) continue;
        if (!recorded.empty()) recorded += '\n';
        // Lines are reported counting from 1, as editors show them.
        recorded += "    install.sh:" + std::to_string(i + 1) + "  " + std::string(utf8_trim(line));
    }
    if (!recorded.empty()) out.push_back({fill(kCopiesWithoutLink, {recorded}), Level::error});
}

}  // namespace orik::core::lint::rules
