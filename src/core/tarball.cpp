// The package tarball: tiers, the file list and the system `tar`.
#include "core/tarball.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/archive_program.hpp"
#include "access/mirrored_tree.hpp"
#include "access/open_below.hpp"
#include "access/ownership.hpp"
#include "access/place_error.hpp"
#include "access/private_dir.hpp"
#include "access/put_in_place.hpp"
#include "access/users_links.hpp"
#include "util/error.hpp"
#include "util/write_all.hpp"

namespace orik::core::tarball {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// `tar -T` reads one name per line and undoes backslash escapes in it, so a
// name holding a line feed or a backslash would pack a different file or none.
// A name that was not UTF-8 on disk only survives collection in a replaced
// form that names no file. Both are refused before anything is written.
void check_listable(int dir, const std::string& path) {
    if (path.find('\n') != std::string::npos || path.find('\\') != std::string::npos) {
        std::string shown;
        for (char c : path) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        bail("cannot pack \"{}\": `tar` cannot be given a file name containing a backslash or a line feed. "
             "Rename the file or list it in .orikignore.",
             shown);
    }
    if (path.find(kReplacementChar) != std::string::npos && !reach_through_own_links(dir, path, AtLast::kept))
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

// Leaves out of `collected` the file that now stands at the place's name:
// an earlier tarball written into the package directory under a name the
// built-in skips miss ("x.tar.gz") must not pack itself.
void leave_out_earlier_tarball(int dir, const TarballPlace& place, std::vector<std::string>& collected) {
    struct stat there{};
    if (!place.name || ::fstatat(place.dir, place.name->c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return;
    std::erase_if(collected, [&](const std::string& path) {
        struct stat st{};
        std::size_t slash = path.rfind('/');
        return path.substr(slash == std::string::npos ? 0 : slash + 1) == *place.name &&
               ::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == there.st_dev &&
               st.st_ino == there.st_ino;
    });
}

// The shipped files, each the very file found, at their package paths below
// the open directory `tree`.
void mirror_shipped(int dir, int tree, const std::vector<std::string>& shipped) {
    MirroredTree mirror(dir, tree);
    for (const std::string& path : shipped) {
        try {
            mirror.add(path);
        } catch (const Error& e) {
            bail("cannot pack \"{}\": {}", path, e.text());
        }
    }
    if (std::optional<std::string> path = mirror.stray()) bail("cannot pack \"{}\": not a regular file", *path);
}

// Whether no other user can change which file a shipped path names: no
// name on the way to one, the package directory's own entries and the
// file's too, is theirs to rename. `tar`, which reads a file through no
// link at its own name, then reads the files the collection found by their
// names.
bool names_held_by_user(int dir, const std::vector<std::string>& shipped) {
    WayJudge judge(dir);
    for (const std::string& path : shipped)
        if (judge.open_to_others(path)) return false;
    return true;
}

// `tar` run where it reads the shipped files, each the very file the
// collection found: the package directory itself where no one else can
// change its names, else a tree of `work` they are put in. It reads its list
// from `work` and writes the tarball there, names no one else can reach, as
// /proc/self/fd/N/... through the descriptor it is given. The tarball, open;
// a failure of the work directory itself carries the context `writing`.
UniqueFd pack_in(const PrivateDir& work, int dir, const std::vector<std::string>& shipped,
                 const std::string& writing) {
    UniqueFd tree;
    if (!names_held_by_user(dir, shipped)) {
        with_context(writing, [&] {
            if (::mkdirat(work.fd(), "tree", 0700) != 0) throw_errno(errno);
            tree.reset(::openat(work.fd(), "tree", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!tree) throw_errno(errno);
        });
        mirror_shipped(dir, tree.get(), shipped);
    }
    with_context("writing tar file list", [&] {
        write_all(create_new_file(work.fd(), "files.txt", std::nullopt).get(), list_file_text(shipped));
    });
    const std::string at = fmt::format("/proc/self/fd/{}/", work.fd());
    ProcessOptions options;
    options.cwd_fd = tree ? tree.get() : dir;
    options.pass_fd = work.fd();
    ProcessResult result;
    try {
        result = run_archive_program({"tar", "czf", at + "package.tgz", "-T", at + "files.txt"}, options);
    } catch (const CannotStart& e) {
        throw e.reason().context("failed to run `tar` (is it installed?)");
    }
    if (!result.success()) bail("tar exited with status {}", exit_status_text(result));
    return with_context(writing, [&] {
        UniqueFd packed(::openat(work.fd(), "package.tgz", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!packed) throw_errno(errno);
        return packed;
    });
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

Tarball build_tarball(int dir, const manifest::Manifest& manifest, const TarballPlace& place, bool include_media,
                      bool keep_hero) {
    std::vector<std::string> collected = collect_files(dir, manifest);
    leave_out_earlier_tarball(dir, place, collected);
    TierSplit split = split_tiers(collected, manifest.json, include_media, keep_hero);
    if (split.shipped.empty())
        bail("nothing to package: no files matched after applying excludes / the 'files' whitelist (dev-skills/ "
             "and publish-skills/ never ship). Check your package.json 'files' field and .orikignore.");
    for (const std::string& path : split.shipped) check_listable(dir, path);

    const std::string writing = fmt::format("writing {}", place.shown.string());
    // A refusal names the output's directory, whose it is and what to do (a
    // checkout a root step of a CI job made).
    const Place output_dir{place.dir, place.name ? place.shown.parent_path() : place.shown};
    // What killed builds left here goes first; a live build's stays.
    remove_ended_private_dirs(place.dir, kWorkDirTag);
    auto work = with_context(writing, [&] {
        return on_place(
            output_dir, [&] { return std::make_unique<PrivateDir>(place.dir, output_dir.shown, kWorkDirTag); },
            nullptr, true);
    });
    UniqueFd packed = pack_in(*work, dir, split.shipped, writing);
    if (!place.name) return {std::move(work), std::move(packed), std::move(split)};
    // A failed build never got here: the old file at the name is as it was.
    UniqueFd placed = with_context(writing, [&] {
        return on_place(
            Place{output_dir.fd, output_dir.shown, *place.name},
            [&] { return put_file_in_place(packed.get(), place.dir, *place.name, OnExisting::replace); }, nullptr,
            true);
    });
    return {std::move(work), std::move(placed), std::move(split)};
}

}  // namespace orik::core::tarball
