#include "core/lint/fix.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/regular_file.hpp"
#include "core/lint/frontmatter.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint {
namespace {

constexpr std::string_view kDefaultHeroPath = "docs/hero.png";
constexpr std::array<std::string_view, 3> kBillboardKeys = {"headline", "subhead", "screenshot"};
// Only these two keys are repaired: they are the ones a skill loads as nothing when the block fails.
constexpr std::array<std::string_view, 2> kFoldedKeys = {"name", "description"};
// The lines of the block, each without its break. Every line of the block,
// the last one included, stands before a "\n" in the document, so a "\r"
// ending any of them belongs to a CRLF break.
std::vector<std::string_view> split_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// The key and value of a line that a strict reader chokes on: a plain value
// holding ": ". Quoted values and block scalars already read fine.
std::optional<std::pair<std::string_view, std::string_view>> foldable(std::string_view line) {
    for (std::string_view key : kFoldedKeys) {
        if (!line.starts_with(key) || line.substr(key.size(), 1) != ":") continue;
        std::string_view value = utf8_trim(line.substr(key.size() + 1));
        if (value.empty() || is_block_indicator(value)) return std::nullopt;
        if (value.front() == '"' || value.front() == '\'') return std::nullopt;
        if (value.find(": ") == std::string_view::npos) return std::nullopt;
        return std::pair{key, value};
    }
    return std::nullopt;
}

// The regular file at `rel` below the open directory `dir`, reached through
// the user's own links, and whether it lies within `dir`.
struct Reached {
    FileSpot spot;
    bool within = false;
};
std::optional<Reached> reached_file(int dir, std::string_view rel) {
    std::optional<FileSpot> place = spot_through_own_links(dir, rel, AtLast::followed);
    struct stat st{};
    if (!place || ::fstatat(place->dir.get(), place->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    const bool within = lies_within(place->dir.get(), dir);
    return Reached{std::move(*place), within};
}

}  // namespace

std::optional<FileSpot> fix_target(int dir, std::string_view rel) {
    std::optional<Reached> reached = reached_file(dir, rel);
    if (!reached || !reached->within) return std::nullopt;
    return std::move(reached->spot);
}

std::optional<std::string> why_not_fixable(int dir, std::string_view rel) {
    UniqueFd holder;
    if (std::optional<uid_t> owner = unfollowed_link_owner(dir, rel, &holder))
        return unfollowed_link(*owner, std::string(rel), holder.get());
    std::optional<Reached> reached = reached_file(dir, rel);
    if (!reached || reached->within) return std::nullopt;
    return fmt::format(
        "{} leads out of the package through a link, and a fix writes only files inside it: make the change in the "
        "file it leads to, or put that file itself in the package",
        rel);
}

std::optional<std::string> read_fix_target(const FileSpot& target) {
    return read_regular_file(target.dir.get(), target.name);
}

void rewrite_fix_target(const FileSpot& target, std::string_view bytes) {
    replace_file_in(target.dir.get(), target.name, bytes);
}

std::optional<std::string> fix_hero_shape(int dir) {
    try {
        // page.json is never touched: the fix is for the manifest authors edit.
        std::optional<FileSpot> target = fix_target(dir, "package.json");
        if (!target) return std::nullopt;
        std::optional<std::string> text = read_fix_target(*target);
        if (!text || !utf8_valid(*text)) return std::nullopt;
        Json document = parse_or_discarded(*text);
        if (!document.is_object()) return std::nullopt;
        auto hero = document.find("hero");
        if (hero == document.end() || !hero->is_object() || hero->contains("path")) return std::nullopt;
        bool billboard = false;
        for (std::string_view key : kBillboardKeys) billboard = billboard || hero->contains(std::string(key));
        if (!billboard) return std::nullopt;

        std::string path = read::text_or(*hero, "screenshot", std::string(kDefaultHeroPath));
        *hero = Json{{"type", "image"}, {"path", path}};
        rewrite_fix_target(*target, dump_pretty(document) + "\n");
        return fmt::format("package.json: billboard hero rewritten to the image shape (path: {})", path);
    } catch (...) {
        // A fix that cannot be made leaves the file as it was.
        return std::nullopt;
    }
}

std::optional<std::string> fix_frontmatter(std::string_view text) {
    std::optional<std::string_view> body = frontmatter_body(text);
    if (!body) return std::nullopt;
    std::optional<FmReport> report = analyze_frontmatter(text);
    if (!report || report->strict_ok) return std::nullopt;

    std::string out = "---\n";
    bool rewritten = false;
    bool first = true;
    for (std::string_view line : split_lines(*body)) {
        if (!first) out += '\n';
        first = false;
        if (auto kv = foldable(line)) {
            out += fmt::format("{}: >-\n  {}", kv->first, kv->second);
            rewritten = true;
        } else {
            out += line;
        }
    }
    if (!rewritten) return std::nullopt;
    // The block ends where frontmatter_body ended it; from there on the text is the author's own.
    std::size_t close = static_cast<std::size_t>(body->data() + body->size() - text.data());
    out += text.substr(close);
    return out;
}

}  // namespace orik::core::lint
