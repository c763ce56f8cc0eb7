// `pkg pack`: the tarball a publish would upload, built where the user asks,
// with a report of what went in and what stayed out.
#include <sys/stat.h>

#include <fmt/format.h>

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
    fs::path dir = cwd();
    Manifest manifest = Manifest::read_from(dir);
    if (auto problems = core::manifest::validate_local(manifest, dir); !problems.empty()) fail_validation(problems);

    std::string slug = manifest.slug().value_or("package");
    std::string version = manifest.version().value_or("0.0.0");
    fs::path output = out ? (fs::path(*out).is_absolute() ? fs::path(*out) : dir / *out)
                          : dir / fmt::format("{}-{}.tgz", slug, version);

    auto [tarball, split] = core::tarball::build_tarball(dir, slug, version, manifest, output, include_media, false);
    // A structured binding is named to the lambda through its own capture:
    // not every compiler lets a lambda capture one directly.
    std::uint64_t size = with_context(fmt::format("reading {}", tarball.string()), [&file = tarball] {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) throw Error(os_error(errno));
        return static_cast<std::uint64_t>(st.st_size);
    });
    std::string sha256 = core::integrity::sha256_file(tarball);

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
                                               author::media_size_kb(dir, split.excluded_media),
                                               fmt::join(split.excluded_media, ", ")))
                            .with_action("hero/screenshots/videos are page assets, not install payload; "
                                         "--include-media to keep them"));

    Json data = {{"tarball", tarball.string()},
                 {"files", split.shipped.size()},
                 {"size_bytes", size},
                 {"sha256", sha256},
                 {"excluded_media", split.excluded_media}};
    output::emit(data, std::move(hints));
}

}  // namespace orik::commands::pkg::author
