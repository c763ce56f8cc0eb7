// `pkg publish`: the package in the current directory goes to the registry
// as one multipart upload, after validation, lint and a version check.
#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "commands/common.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/author/shared.hpp"
#include "config.hpp"
#include "core/integrity.hpp"
#include "core/lint/lint.hpp"
#include "core/manifest.hpp"
#include "core/semver.hpp"
#include "core/tarball.hpp"
#include "hints/catalog.hpp"
#include "hints/error_map.hpp"
#include "output.hpp"
#include "util/case_map.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::author {
namespace fs = std::filesystem;
using core::lint::Finding;
using core::manifest::Manifest;
namespace {

// A null pointer, which is what a lookup for an absent array gives, counts as empty, so callers
// can pass the result of `read::array` straight in.
bool non_empty(const Json* array) { return array && !array->empty(); }

// Runs before validation and lint, so both judge the values given on the command line, and the
// manifest field of the upload carries them too.
void apply_overrides(Manifest& manifest, const PublishArgs& args) {
    if (args.version) manifest.set_str("version", *args.version);
    // Checked before either visibility is written: the private branch comes last, so with both
    // flags set it would otherwise win without a word.
    if (args.private_ && args.public_) bail("--private and --public are mutually exclusive");
    if (args.public_) manifest.set_str("visibility", "public");
    if (args.private_) manifest.set_str("visibility", "private");
    if (args.org) manifest.set_str("org", *args.org);
    if (args.tag) manifest.set_str("tag", *args.tag);
}

// Applied to the manifest and to each registry entry alike, so that the two compare equal whatever
// their letter case: "Linux" and "linux" match, and an entry without a platform matches a manifest
// without one, both being "any".
std::string platform_of(const Json& value) {
    std::optional<std::string> platform = read::text(value, "platform");
    return utf8_lower(platform.value_or("any"));
}

// The default values are also the answer when the registry's version list cannot be had: a first
// publish, with no newer version to compare against.
struct VersionCheck {
    bool first_publish = true;
    std::optional<std::string> newest;  // of the run's platform
};

// Asks the registry for the published versions and keeps the highest one for `platform`. With
// 1.2.0 and 1.10.0 for linux and 2.0.0 for darwin, a linux run gets 1.10.0 as `newest`; a windows
// run gets no `newest`, yet `first_publish` is false for both. A failed request, an error status
// and a missing or empty list all give the defaults.
VersionCheck check_published_versions(RavuClient& client, const std::string& slug, const std::string& platform,
                                      const std::optional<std::string>& org) {
    VersionCheck check;
    JsonResponse r;
    try {
        r = client.send_raw("GET", fmt::format("/api/packages/{}/versions{}", common::percent_encode(slug),
                                               common::build_query({{"org", org}})));
    } catch (const std::exception&) {
        // A request that throws does not stop the publish; the run goes on as for a package with
        // no known versions.
        return check;
    }
    const Json* versions = common::succeeded(r.status) ? read::array(r.body, "versions") : nullptr;
    if (!non_empty(versions)) return check;
    // Set ahead of the platform filter: a version for another platform still means that the
    // package exists.
    check.first_publish = false;
    for (const Json& entry : *versions) {
        std::optional<std::string> version = read::text(entry, "version");
        // An entry without a readable version cannot be ordered, so it is skipped rather than
        // treated as an error.
        if (!version || platform_of(entry) != platform) continue;
        // The highest version is found by comparison, so the order in which the registry lists
        // them does not matter. `version` is moved from here and is not used again in this round.
        if (!check.newest || core::semver::cmp(*version, *check.newest) > 0) check.newest = std::move(version);
    }
    return check;
}

// Looks through the strings of the "errors" array first, then the single "error" text. The match
// is case-sensitive, and array elements that are not strings are passed over.
bool mentions_hero(const Json& body) {
    if (const Json* errors = read::array(body, "errors")) {
        for (const Json& e : *errors)
            if (e.is_string() && e.get_ref<const std::string&>().find("hero") != std::string::npos) return true;
    }
    std::optional<std::string> error = read::text(body, "error");
    return error && error->find("hero") != std::string::npos;
}

// Ends the run with the hints derived from the status and body, and puts both into the output
// unchanged. `publish` relies on this not returning: everything after its call assumes a
// successful answer.
[[noreturn]] void refuse(std::uint16_t status, const Json& body, const Manifest& manifest) {
    Hints hints = hints::error_map::from_response(status, body);
    // The extra hero hint is added only when the registry sent no hints of its own and the
    // manifest does have a hero; a package without one gets the registry's message as it is.
    bool registry_hinted = non_empty(read::array(body, "hints"));
    if (mentions_hero(body) && !registry_hinted && read::member(manifest.json, "hero"))
        hints.push_back(Hint::error("HERO_REJECTED",
                                    "you supplied a hero but the registry rejected it (its 'a hero is required' "
                                    "message is misleading here)")
                            .with_action("most common causes: the billboard headline/subhead is too short (need at "
                                         "least 4 characters each), or the screenshot file is not in the published "
                                         "tarball - check both")
                            .with_cmd("orik-wiki pkg lint"));
    output::fail(Json{{"http_status", status}, {"response", body}}, hints);
}

// The owner the registry filed the package under, as far as its answer tells.
std::optional<std::string> published_owner(const Json& body, const std::string& slug,
                                           const std::optional<std::string>& org) {
    // Sources are tried from the most direct to the least: the owner field, the part of the name
    // before the slash, the first segment of the url, and last the organisation given on the
    // command line. With none of them the result is empty and the package is referred to by its
    // slug alone.
    if (auto owner = read::text(body, "owner")) return owner;
    if (auto name = read::text(body, "name"); name && name->find('/') != std::string::npos)
        return name->substr(0, name->find('/'));
    if (auto url = read::text(body, "url")) {
        std::string_view rest = *url;
        while (rest.starts_with('/')) rest.remove_prefix(1);
        // For the slug "tool", "/acme/tool" gives "acme", while "/tool" gives the slug itself,
        // which is no owner, so the fallback below applies. Without a further slash `find` returns
        // npos and `substr` takes all that is left.
        std::string_view segment = rest.substr(0, rest.find('/'));
        if (!segment.empty() && segment != slug) return std::string(segment);
    }
    return org;
}

// Prefers the url from the registry's answer, without its trailing slashes so that the suffix is
// not preceded by two. Otherwise the address is built from the default registry's host and
// `reference`: "acme/tool" ends in "/acme/tool/discover".
std::string discover_address(const Json& body, const std::string& reference) {
    if (auto url = read::text(body, "url")) {
        std::string base = *url;
        while (base.ends_with('/')) base.pop_back();
        return base + "/discover";
    }
    return fmt::format("https://{}/{}/discover", url_host(DEFAULT_REGISTRY_URL), reference);
}

// What `publish` gathers on its way to the upload and `success_hints` reads afterwards. It is
// filled in stages: lint warnings first, then the names, the result of the version check, and the
// split and media hint once the tarball is built.
struct Upload {
    std::string slug, version, type;
    bool first_publish = true;
    std::vector<std::string> warnings;
    std::optional<Hint> media;
    core::tarball::TierSplit split;
};

// Hints from the registry's answer come first and the local ones are appended in a fixed order.
// Called only after a successful upload, so nothing here decides whether the package goes out.
Hints success_hints(RavuClient& client, const HeldDir& dir, const Manifest& manifest, const PublishArgs& args,
                    const Upload& up, const Json& body, const std::optional<std::string>& owner,
                    const std::string& reference, const std::string& published_version) {
    Hints hints = hints::catalog::from_success_body_with(body);
    for (const std::string& w : up.warnings) hints.push_back(Hint::warn("LINT", w));
    if (up.media) hints.push_back(*up.media);
    for (Hint& h : stale_range_hints(client, manifest.json)) hints.push_back(std::move(h));
    // Without a known owner there is nothing to say about ownership, so the hint is left out.
    if (owner)
        if (auto h = hints::catalog::ownership_context(*owner, up.slug, up.first_publish, args.org.has_value()))
            hints.push_back(std::move(*h));
    if (auto h = hints::catalog::app_skill_location(up.slug, up.type, up.first_publish)) hints.push_back(std::move(*h));
    if (non_empty(read::array(manifest.json, "assets")))
        hints.push_back(Hint::info("RELEASE_ASSETS_NOT_UPLOADED",
                                   "this manifest declares release assets, but this build does not auto-upload them "
                                   "on publish")
                            .with_cmd(fmt::format("orik-wiki release upload {} {} <file> --platform <p>", reference,
                                                  published_version)));
    hints.push_back(Hint::info("PUBLISH_LAYERS",
                               "published the package layer (the install payload: manifest + scripts + bundled "
                               "skills). The page git repo (Files tab) is a SEPARATE layer and is not synced by "
                               "publish.")
                        .with_action("host source by pushing files into the page repo (never a source tarball); ship "
                                     "downloadable per-platform binaries with `orik-wiki release upload <ref> <ver> "
                                     "<file> --platform <os>`"));
    if (non_empty(read::array(manifest.json, "discovery_triggers")))
        hints.push_back(Hint::info("DISCOVER_TAB",
                                   fmt::format("verify discovery ranking: the Discover tab self-tests each "
                                               "sample_prompt against live search (rank + competitors). Open {}",
                                               discover_address(body, reference))));
    if (auto layout = hints::catalog::skill_layout(author::skill_file_count(up.split.shipped),
                                                   author::skill_file_count(up.split.dev_skills),
                                                   author::skill_file_count(up.split.publish_skills), reference)) {
        // The client counted the tarball it built; the registry's own layout hint gives way.
        std::erase_if(hints, [](const Hint& h) { return h.code == "SKILL_LAYOUT"; });
        hints.push_back(std::move(*layout));
    }
    if (auto h = hints::catalog::declare_deps(manifest.json, up.type)) hints.push_back(std::move(*h));
    for (Hint& h : prose_advisory(dir)) hints.push_back(std::move(h));
    return hints;
}

}  // namespace

// Each check that can refuse the package comes before the upload: token, validation, lint, version
// order, then an empty tarball. The same in-memory manifest serves all of them as well as the
// build and the form.
void publish(const PublishArgs& args, RavuClient& client) {
    if (!client.has_token())
        bail("not authenticated: inside an Orik container the token is read from /var/run/orik/api-key "
             "automatically; otherwise run `orik-wiki auth token --set <TOKEN>`");
    // Both held before the first request: the package is read and the
    // tarball built in the directories opened now.
    HeldDir dir = hold_working_dir();
    HeldDir temp = hold_temp_dir();
    Manifest manifest = Manifest::read_from(dir.fd.get(), dir.path);
    apply_overrides(manifest, args);

    if (auto problems = core::manifest::validate_local(manifest, dir.fd.get()); !problems.empty())
        fail_validation(problems);

    std::vector<Finding> findings = core::lint::run_pre_publish(dir.fd.get(), dir.path, manifest);
    // An existing page that serves a hero turns the local hero errors into one warning.
    if (std::optional<Json> page = author::live_page(client, manifest))
        core::lint::soften_hero_findings_for_existing_page(findings, *page);
    Upload up;
    std::vector<std::string> errors;
    // The messages are moved out, so `findings` must not be read for its texts after this loop.
    for (Finding& f : findings) (core::lint::is_warning(f.level) ? up.warnings : errors).push_back(std::move(f.message));
    // With --skip-lint the errors no longer stop the run; the warnings are kept in `up` either way
    // and are shown after the upload.
    if (!errors.empty() && !args.skip_lint) {
        Hints hints;
        for (const std::string& e : errors) hints.push_back(Hint::error("LINT", e));
        for (const std::string& w : up.warnings) hints.push_back(Hint::warn("LINT", w));
        hints.push_back(Hint::info("SKIP_LINT",
                                   "re-run with --skip-lint to bypass the soft checks (the server still enforces "
                                   "type/slug/version/description/deps and a hero)")
                            .with_cmd("orik-wiki pkg publish --skip-lint"));
        output::fail(Json{{"stage", "lint"}, {"errors", errors}}, hints);
    }

    up.slug = manifest.slug().value_or("");
    up.version = manifest.version().value_or("");
    up.type = manifest.str_field("type").value_or("");
    std::string platform = platform_of(manifest.json);

    VersionCheck check = check_published_versions(client, up.slug, platform, args.org);
    up.first_publish = check.first_publish;
    // Only a strictly lower version is refused here. With 1.4.0 published, 1.3.9 stops, while
    // 1.4.0 and 1.5.0 go on to the registry.
    if (check.newest && core::semver::cmp(up.version, *check.newest) < 0)
        bail("refusing to publish {}@{} ({}): newer {} version {} is already published. Use `orik-wiki pkg version "
             "<bump>` to pick a newer version.",
             up.slug, up.version, platform, platform, *check.newest);

    // Depends on the version check above, so that must run before the build.
    bool keep_hero = !args.include_media && up.first_publish;
    // Built in a private directory of its own, gone again once the tarball
    // is read and closed: the bytes sent are read from the tarball the build
    // packed, by its descriptor.
    core::tarball::Tarball tarball = core::tarball::build_tarball(
        dir.fd.get(), manifest, {temp.fd.get(), std::nullopt, temp.path}, args.include_media, keep_hero);
    // Taken out of the tarball object because the media hint and the success hints need it after
    // the close.
    up.split = std::move(tarball.split);
    std::string bytes = with_context("reading the packed tarball", [&] { return read_to_end(tarball.fd.get()); });
    tarball.close();
    up.media = media_excluded_hint(dir.fd.get(), up.split.excluded_media);
    if (bytes.empty()) bail("refusing to publish: the built tarball is empty. Check your files list / .orikignore.");
    // Computed while `bytes` still holds the tarball: adding it to the form below moves the
    // contents away, and a later hash would not be of the bytes sent.
    std::string integrity = core::integrity::sha256_bytes(bytes);

    MultipartForm form;
    // Serialised from memory, so the overrides are included.
    form.push_back({"manifest", manifest.to_json_string(), std::nullopt, std::nullopt, std::nullopt});
    form.push_back({"tarball", std::move(bytes), std::nullopt, fmt::format("{}-{}.tgz", up.slug, up.version),
                    "application/gzip"});
    if (args.tag) form.push_back({"tag", *args.tag, std::nullopt, std::nullopt, std::nullopt});
    // These switches are sent only when set; otherwise the field is absent rather than "false".
    if (args.allow_fork) form.push_back({"allow_fork", "true", std::nullopt, std::nullopt, std::nullopt});
    if (args.allow_secret) form.push_back({"allow_secret", "true", std::nullopt, std::nullopt, std::nullopt});
    JsonResponse r = client.post_multipart(fmt::format("/api/packages/{}/publish", common::percent_encode(up.slug)), form);
    if (!common::succeeded(r.status)) refuse(r.status, r.body, manifest);

    std::optional<std::string> owner = published_owner(r.body, up.slug, args.org);
    std::string reference = owner ? fmt::format("{}/{}", *owner, up.slug) : up.slug;
    // The hash is the one computed here from the sent bytes. The last three values come from the
    // registry's answer and are null where it does not give them.
    Json data = {{"published", reference},
                 {"version", up.version},
                 {"sha256", integrity},
                 {"visibility", read::member_or_null(r.body, "visibility")},
                 {"url", read::member_or_null(r.body, "url")},
                 {"install", read::member_or_null(r.body, "install")}};
    Hints hints = success_hints(client, dir, manifest, args, up, r.body, owner, reference, up.version);
    output::emit(data, std::move(hints));
}

}  // namespace orik::commands::pkg::author
