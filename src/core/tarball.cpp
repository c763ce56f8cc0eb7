// The package tarball: tiers, the file list and the system `tar`.
#include "core/tarball.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "util/archive_program.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/temp_copy.hpp"

namespace orik::core::tarball {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// `tar -T` reads one name per line and undoes backslash escapes in it, so a
// name holding a line feed or a backslash would pack a different file or none.
// A name that was not UTF-8 on disk only survives collection in a replaced
// form that names no file. Both are refused before anything is written.
void check_listable(const fs::path& dir, const std::string& path) {
    if (path.find('\n') != std::string::npos || path.find('\\') != std::string::npos) {
        std::string shown;
        for (char c : path) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        bail("cannot pack \"{}\": `tar` cannot be given a file name containing a backslash or a line feed. "
             "Rename the file or list it in .orikignore.",
             shown);
    }
    struct stat st;
    if (path.find(kReplacementChar) != std::string::npos && ::lstat((dir / path).c_str(), &st) != 0)
        bail("cannot pack \"{}\": the file name on disk is not valid UTF-8. Rename the file or list it in "
             ".orikignore.",
             path);
}

std::string list_file_text(const std::vector<std::string>& shipped) {
    std::string text;
    for (const std::string& path : shipped) {
        text += "./";
        text += path;
        text += '\n';
    }
    return text;
}

// The package path of `file` when it lies inside `dir`.
std::optional<std::string> package_path_of(const fs::path& dir, const fs::path& file) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(dir, ec);
    if (ec) return std::nullopt;
    fs::path target = fs::weakly_canonical(file, ec);
    if (ec) return std::nullopt;
    fs::path rel = target.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
}

}  // namespace

TierSplit split_tiers(const std::vector<std::string>& collected, const Json& manifest_json, bool include_media,
                      bool keep_hero) {
    TierSplit split;
    for (const std::string& path : collected) {
        if (path.starts_with("dev-skills/"))
            split.dev_skills.push_back(path);
        else if (path.starts_with("publish-skills/"))
            split.publish_skills.push_back(path);
        else
            split.shipped.push_back(path);
    }
    if (include_media) return split;
    std::vector<std::string> heroes = hero_asset_paths(manifest_json);
    std::vector<std::string> kept;
    for (std::string& path : split.shipped)
        (is_excluded_media(path, heroes, keep_hero) ? split.excluded_media : kept).push_back(std::move(path));
    split.shipped = std::move(kept);
    return split;
}

std::pair<fs::path, TierSplit> build_tarball(const fs::path& dir, std::string_view slug, std::string_view version,
                                             const manifest::Manifest& manifest,
                                             const std::optional<fs::path>& out, bool include_media,
                                             bool keep_hero) {
    fs::path output = out ? *out : temp_path(fmt::format("{}-{}.tgz", slug, version));
    std::vector<std::string> collected = collect_files(dir, manifest);
    // An earlier tarball written into the package directory under a name the
    // built-in skips miss ("x.tar.gz") must not pack itself.
    if (auto own = package_path_of(dir, output))
        std::erase(collected, *own);
    TierSplit split = split_tiers(collected, manifest.json, include_media, keep_hero);
    if (split.shipped.empty())
        bail("nothing to package: no files matched after applying excludes / the 'files' whitelist (dev-skills/ "
             "and publish-skills/ never ship). Check your package.json 'files' field and .orikignore.");
    for (const std::string& path : split.shipped) check_listable(dir, path);

    fs::path list = temp_path("files.txt");
    // Read once by tar and then deleted: no need to wait for the disk.
    with_context("writing tar file list", [&] { replace_file(list, list_file_text(split.shipped)); });

    // `tar` writes a hidden sibling that only replaces the output once it is
    // complete: a failed run leaves no half tarball and keeps the old one.
    // Its ".tgz" ending keeps it out of any collection that runs meanwhile.
    fs::path partial =
        output.parent_path() / fmt::format(".{}.tmp-{}.tgz", temp_copy_stem(output.filename().native()), ::getpid());
    std::error_code ignored;
    ProcessResult result;
    try {
        result = run_archive_program({"tar", "czf", partial.string(), "-C", dir.string(), "-T", list.string()});
    } catch (const Error& e) {
        fs::remove(list, ignored);
        bail("failed to run `tar` (is it installed?): {}", e.text());
    }
    fs::remove(list, ignored);
    if (!result.success()) {
        fs::remove(partial, ignored);
        bail("tar exited with status {}", exit_status_text(result));
    }
    if (::rename(partial.c_str(), output.c_str()) != 0) {
        int err = errno;
        fs::remove(partial, ignored);
        throw Error(os_error(err)).context(fmt::format("writing {}", output.string()));
    }
    return {output, std::move(split)};
}

fs::path temp_path(std::string_view name) {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const char* tmpdir = std::getenv("TMPDIR");
    fs::path base = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
    // Absolute even under a relative TMPDIR: `tar` changes directory before reading its list.
    std::error_code ec;
    if (fs::path absolute = fs::absolute(base, ec); !ec) base = absolute;
    return base / fmt::format("orik-wiki-{}-{}-{}", ::getpid(), nanos < 0 ? 0 : nanos, name);
}

}  // namespace orik::core::tarball
