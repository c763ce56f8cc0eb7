// File collection for packages: the sorted walk, the built-in skips, the
// ignore rules and the "files" allowlist.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "access/dir_list.hpp"
#include "access/private_dir.hpp"
#include "access/unique_fd.hpp"
#include "access/users_links.hpp"
#include "core/ignore.hpp"
#include "core/tarball.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"
#include "util/walk_depth.hpp"

namespace orik::core::tarball {
namespace {

// Tool and operating-system leftovers that never belong to a package.
constexpr std::array<std::string_view, 5> kSkippedDirs = {".git", ".orikpkg", ".orikpkg-build", "__MACOSX",
                                                          "node_modules"};
constexpr std::array<std::string_view, 2> kSkippedFilesExact = {".orikignore", ".DS_Store"};
constexpr std::array<std::string_view, 2> kSkippedFilesAnyCase = {"desktop.ini", "thumbs.db"};

bool is_skipped_file(std::string_view name) {
    if (name.ends_with(".tgz") || name.starts_with("._")) return true;
    if (std::find(kSkippedFilesExact.begin(), kSkippedFilesExact.end(), name) != kSkippedFilesExact.end())
        return true;
    return std::any_of(kSkippedFilesAnyCase.begin(), kSkippedFilesAnyCase.end(),
                       [&](std::string_view skipped) { return ascii_iequals(name, skipped); });
}

// A tarball build's own work directory too (one a killed run left, or one
// a run works in now): it holds the files of the package a second time.
bool is_skipped_dir(std::string_view name) {
    return std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end() ||
           is_private_dir_name(name, kWorkDirTag);
}

// Depth first: a directory's files follow right where the directory sorts.
// Directories are opened relative to their parent, so names that are not
// UTF-8 and paths longer than the system limit are still walked. `depth`
// counts the directories above `fd` below the package directory: another
// user who may write in it can nest one without end.
void walk(int fd, const std::string& prefix, const ignore::Matcher& rules, std::vector<std::string>& out,
          std::size_t depth = 0) {
    // A listing of its own: a descriptor the caller holds keeps its place.
    int parent = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return;
    for (const DirEntry& entry : list_sorted(parent)) {
        // Links, sockets, pipes and devices are left out.
        if (entry.kind != EntryKind::file && entry.kind != EntryKind::directory) continue;
        std::string name = utf8_lossy(entry.name);
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (entry.kind == EntryKind::file) {
            if (!is_skipped_file(name) && !rules.is_ignored(path, false)) out.push_back(std::move(path));
            continue;
        }
        if (is_skipped_dir(name) || rules.is_ignored(path, true)) continue;
        if (depth == kMaxWalkDepth) throw TooDeep("local directory", path);
        UniqueFd child(::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child) walk(child.get(), path, rules, out, depth + 1);
    }
}

std::vector<std::string> apply_allowlist(int dir, const Json& files, std::vector<std::string> walked) {
    std::vector<std::string> globs;
    for (const Json& entry : files)
        if (entry.is_string()) globs.push_back(entry.get<std::string>());
    RegexSet allowed(compile_file_globs(globs));
    std::vector<std::string> kept;
    for (std::string& path : walked)
        if (ignore::always_kept(path) || allowed.any_match(path)) kept.push_back(std::move(path));
    for (std::string_view fixed : ignore::kFixedFiles) {
        // Links followed, as far as they are the user's own.
        if (!reach_through_own_links(dir, fixed)) continue;
        if (std::find(kept.begin(), kept.end(), fixed) == kept.end()) kept.emplace_back(fixed);
    }
    return kept;
}

}  // namespace

std::vector<std::string> collect_files(int dir, const manifest::Manifest& manifest) {
    std::vector<std::string> walked;
    walk(dir, "", ignore::Matcher(ignore::read_rules(dir)), walked);
    const Json& json = manifest.json;
    if (!json.is_object()) return walked;
    auto files = json.find("files");
    if (files == json.end() || !files->is_array()) return walked;
    return apply_allowlist(dir, *files, std::move(walked));
}

Regex glob_to_re(std::string_view glob) {
    // Unlike an ignore rule, a "files" glob keeps "**/" as written: it can
    // only ever match fewer paths.
    std::string expression = "^" + ignore::glob_body(glob, ignore::DoubleStar::AnyText) + "$";
    if (Regex re = compile_regex(expression)) return re;
    return compile_regex("^$");
}

std::vector<Regex> compile_file_globs(const std::vector<std::string>& entries) {
    std::vector<Regex> globs;
    globs.reserve(entries.size());
    for (const std::string& entry : entries) globs.push_back(glob_to_re(entry));
    return globs;
}

std::vector<std::string> hero_asset_paths(const Json& manifest_json) {
    std::vector<std::string> paths;
    const Json* hero = read::member(manifest_json, "hero");
    if (!hero) return paths;
    for (const char* key : {"path", "screenshot"}) {
        const std::string* value = read::text_ptr(*hero, key);
        if (!value) continue;
        std::string_view path = *value;
        while (path.starts_with("./")) path.remove_prefix(2);
        paths.emplace_back(path);
    }
    return paths;
}

bool is_excluded_media(std::string_view path, const std::vector<std::string>& hero_paths, bool keep_hero) {
    if (std::find(hero_paths.begin(), hero_paths.end(), path) != hero_paths.end()) return !keep_hero;
    std::string lowered(path);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (std::string_view video : {".mp4", ".webm", ".mov"})
        if (lowered.ends_with(video)) return true;
    return path == "screenshots" || path.starts_with("screenshots/");
}

}  // namespace orik::core::tarball
