// README.md: required, private variant, empty, short, no inline screenshot.
#include "access/place_error.hpp"
#include "access/users_links.hpp"
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/case_map.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

// Checks the package's readme in stages, from its presence to its content. The top directory
// listing picks the README.md entry and notes private variants; then the entry is read, and a
// missing, unreadable or blank one ends the rule with an error. Only a README with text goes on to
// the length and screenshot checks, which merely warn and can both apply.
constexpr std::string_view kPrivateVariant =
    "A readme.private.* only renders for authorized viewers (owner/org members), like private source. The public "
    "Overview shows the public/bare readme.";
constexpr std::string_view kRequired =
    "README.md is required to publish: add one describing the package. It renders under any readme.html and is "
    "what search indexing and non-HTML contexts read.";
constexpr std::string_view kEmpty = "README.md is empty: it must describe the package to publish.";
constexpr std::string_view kShort =
    "README.md is only {} chars; aim for at least 200 with a real description and examples.";
constexpr std::string_view kNoScreenshot =
    "README.md has no inline screenshots. Visual context dramatically improves discoverability.";
constexpr std::size_t kSubstantial = 200;

}  // namespace

void readme(const Context& context, std::vector<Finding>& out) {
    // Accepts names such as readme.md, README.html and readme.private.md, but not readme.txt.
    Regex readme_name = compile_regex(R"((?i)^readme(\.(public|private))?\.(md|html)$)");
    bool private_variant = false;
    std::optional<std::string> entry;
    // The sorted listing makes README.md beside readme.md choose the same entry on every machine.
    for (const DirEntry& e : context.list_dir("")) {
        if (!regex_search(*readme_name, utf8_lossy(e.name))) continue;
        if (utf8_lower(e.name).find(".private.") != std::string::npos) private_variant = true;
        // Only the bare Markdown name, in any case, meets the requirement; readme.html or
        // readme.public.md alone still leads to the required error.
        if (!entry && ascii_iequals(e.name, "readme.md")) entry = e.name;
    }
    if (private_variant && entry) out.push_back({std::string(kPrivateVariant), Level::warning});
    if (!entry) {
        out.push_back({std::string(kRequired), Level::error});
        return;
    }
    std::optional<std::string> read = read_utf8(context, *entry);
    // Another user's link reads as nothing, but is not an empty README.
    UniqueFd holder;
    // Asked only when the read failed, to tell a link that was not followed from other failures.
    // Those others continue as empty text and get the empty error.
    std::optional<uid_t> owner = read ? std::nullopt : unfollowed_link_owner(context.fd(), *entry, &holder);
    if (owner) {
        out.push_back({unfollowed_link(*owner, *entry, holder.get()), Level::error});
        return;
    }
    std::string text = read.value_or("");
    std::string_view trimmed = utf8_trim(text);
    if (trimmed.empty()) {
        out.push_back({std::string(kEmpty), Level::error});
        return;
    }
    // Counts characters rather than bytes, without the surrounding blanks: 199 warns, 200 does
    // not.
    std::size_t chars = utf8_length(trimmed);
    if (chars < kSubstantial) out.push_back({fill(kShort, {std::to_string(chars)}), Level::warning});
    const std::string& type = context.type();
    if (type == "app" || type == "skill") {
        // Matches Markdown images with a non-empty target, such as ![shot](a.png); an HTML img tag
        // does not count here.
        Regex image = compile_regex(R"(!\[[^\]]*\]\([^)]+\))");
        if (!regex_search(*image, text)) out.push_back({std::string(kNoScreenshot), Level::warning});
    }
}

}  // namespace orik::core::lint::rules
