// HEAVY_GLB: models over the web budget, found by a walk of the package directory.
#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <set>
#include <utility>

#include "core/lint/glb.hpp"
#include "core/lint/rules/families.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

// The package directory and six levels below it are walked.
constexpr int kDepthLimit = 7;
constexpr std::array<std::string_view, 4> kSkipped = {".git", ".orikpkg", "__MACOSX", "node_modules"};
constexpr std::uint64_t kSizeBudget = 8u * 1024 * 1024;
constexpr std::uint64_t kVertexBudget = 4'000'000;
constexpr std::string_view kHeavy =
    "HEAVY_GLB: {} is {} MB with {} declared vertices, over the web budget (8 MB / 4M vertices); the page will "
    "render it click-to-load instead of inline. Decimate or compress it for an inline viewer.";

// The extension is ASCII, and no other character lower-cases to one of its letters.
bool is_glb_name(std::string_view name) { return name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".glb"); }

// The models of the package, as paths relative to its directory, sorted by
// path bytes. Links to directories inside the package are followed, so each
// directory is listed once, by the shortest of the paths that reach it (level
// by level, sorted names first): a link back up the tree is passed over
// instead of being walked again at every depth, and a link deep in the tree
// cannot hide a directory that is also reachable higher up.
std::vector<std::string> collect_models(const Context& context) {
    std::vector<std::string> out;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::optional<FileStat> root = context.stat("");
    if (!root || root->kind != EntryKind::directory) return out;
    seen.emplace(root->device, root->inode);
    std::deque<std::pair<std::string, int>> pending = {{"", 0}};
    while (!pending.empty()) {
        auto [rel, depth] = std::move(pending.front());
        pending.pop_front();
        for (const DirEntry& entry : context.list_dir(rel)) {
            std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
            if (entry.kind == EntryKind::directory || entry.kind == EntryKind::symlink) {
                std::optional<FileStat> st = context.stat(child);
                if (st && st->kind == EntryKind::directory) {
                    bool skipped = std::find(kSkipped.begin(), kSkipped.end(), entry.name) != kSkipped.end() ||
                                   // One leading out (to "/", to a home directory) would walk
                                   // what never ships.
                                   (entry.kind == EntryKind::symlink && !context.leads_inside(child));
                    if (!skipped && depth + 1 < kDepthLimit && seen.emplace(st->device, st->inode).second)
                        pending.emplace_back(std::move(child), depth + 1);
                    continue;
                }
            }
            if (is_glb_name(entry.name)) out.push_back(std::move(child));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string mebibytes(std::uint64_t size) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(size) / 1048576.0);
    return text;
}

}  // namespace

void heavy_glb(const Context& context, std::vector<Finding>& out) {
    for (const std::string& rel : collect_models(context)) {
        std::optional<RegularFile> file = context.open_file(rel);
        std::optional<glb::Model> model = file ? glb::read_model(*file) : std::nullopt;
        if (!model) continue;
        bool heavy = model->size > kSizeBudget || (model->vertices && *model->vertices > kVertexBudget);
        if (!heavy) continue;
        std::string vertices = model->vertices ? std::to_string(*model->vertices) : "unknown";
        out.push_back({fill(kHeavy, {rel, mebibytes(model->size), vertices}), Level::warning});
    }
}

}  // namespace orik::core::lint::rules
