// `pkg pack`: the tarball a publish would upload, built where the user asks,
// with a report of what went in and what stayed out.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "access/users_links.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/author/shared.hpp"
#include "core/integrity.hpp"
#include "core/manifest.hpp"
#include "core/tarball.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"

namespace orik::commands::pkg::author {
namespace fs = std::filesystem;
using core::manifest::Manifest;
namespace {

// "<org or owner>/<slug>", the slug alone, or nothing without a slug.
std::optional<std::string> package_name(const Manifest& manifest) {
    std::optional<std::string> slug = manifest.slug();
    if (!slug) return std::nullopt;
    std::optional<std::string> owner = manifest.str_field("org");
    if (!owner) owner = manifest.str_field("owner");
    return owner ? fmt::format("{}/{}", *owner, *slug) : *slug;
}

// The directory the tarball goes into: a relative one is reached from the
// held package directory, the user's own links followed and no other; an
// absolute one is the user's to name. Fails with the bare system error.
UniqueFd open_output_dir(const HeldDir& dir, const fs::path& given) {
    std::string name = given.filename().string();
    if (name.empty() || name == "." || name == "..") throw_errno(EISDIR);
    UniqueFd opened = given.is_absolute()
                          ? open_dir(given.parent_path())
                          : open_through_own_links(dir.fd.get(), given.parent_path().string(), O_RDONLY | O_DIRECTORY);
    if (!opened) throw_errno(errno);
    return opened;
}

}  // namespace

fs::path cwd() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) throw Error(os_error(ec.value()));
    return dir;
}

void fail_validation(const std::vector<std::string>& problems) {
    Hints hints;
    for (const std::string& problem : problems) hints.push_back(Hint::error("VALIDATION", problem));
    output::fail(Json{{"stage", "validate"}}, hints);
}

void pack(const std::optional<std::string>& out, bool include_media) {
    HeldDir dir = hold_working_dir();
    Manifest manifest = Manifest::read_from(dir.fd.get(), dir.path);
    if (auto problems = core::manifest::validate_local(manifest, dir.fd.get()); !problems.empty())
        fail_validation(problems);

    std::string slug = manifest.slug().value_or("package");
    std::string version = manifest.version().value_or("0.0.0");
    fs::path given = out ? fs::path(*out) : fs::path(fmt::format("{}-{}.tgz", slug, version));
    fs::path output = given.is_absolute() ? given : dir.path / given;
    // Held from here on: the tarball goes into this directory whatever is
    // renamed on the way to it meanwhile.
    UniqueFd output_dir =
        with_context(fmt::format("writing {}", output.string()), [&] { return open_output_dir(dir, given); });

    core::tarball::Tarball tarball = core::tarball::build_tarball(
        dir.fd.get(), manifest, {output_dir.get(), output.filename().string(), output}, include_media, false);
    std::uint64_t size = with_context(fmt::format("reading {}", output.string()), [&] {
        struct stat st;
        if (::fstat(tarball.fd.get(), &st) != 0) throw Error(os_error(errno));
        return static_cast<std::uint64_t>(st.st_size);
    });
    std::string sha256 = core::integrity::sha256_open_file(tarball.fd.get(), output);
    tarball.close();
    const core::tarball::TierSplit& split = tarball.split;

    Hints hints;
    if (auto h = hints::catalog::skill_layout(author::skill_file_count(split.shipped), author::skill_file_count(split.dev_skills),
                                              author::skill_file_count(split.publish_skills), package_name(manifest)))
        hints.push_back(std::move(*h));
    if (auto h = hints::catalog::declare_deps(manifest.json, manifest.str_field("type").value_or("")))
        hints.push_back(std::move(*h));
    if (!split.excluded_media.empty())
        hints.push_back(Hint::info("MEDIA_EXCLUDED",
                                   fmt::format("kept {} page-asset media file(s) ({} KB) out of the tarball: {}",
                                               split.excluded_media.size(),
                                               author::media_size_kb(dir.fd.get(), split.excluded_media),
                                               fmt::join(split.excluded_media, ", ")))
                            .with_action("hero/screenshots/videos are page assets, not install payload; "
                                         "--include-media to keep them"));

    Json data = {{"tarball", output.string()},
                 {"files", split.shipped.size()},
                 {"size_bytes", size},
                 {"sha256", sha256},
                 {"excluded_media", split.excluded_media}};
    output::emit(data, std::move(hints));
}

}  // namespace orik::commands::pkg::author
