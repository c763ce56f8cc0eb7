// `release upload`: local files as downloadable assets of a published version,
// tagged with an OS and a CPU arch.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "access/dir_list.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "commands/common.hpp"
#include "commands/release/shared.hpp"
#include "commands/release/verbs.hpp"
#include "commands/routes.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::release {
namespace {

namespace fs = std::filesystem;

namespace read = read;

// The arch the upload claims: the platform text's and --arch must agree when both give one.
std::optional<std::string> resolved_arch(const std::optional<std::string>& from_platform,
                                         const std::optional<std::string>& arch_option) {
    std::optional<std::string> arch;
    // Folded before the comparison, so `--platform linux-x64 --arch amd64` agrees. "any" is
    // compared like every other value, so `linux-any` with `--arch x64` is a conflict.
    if (arch_option) arch = normalize_arch(*arch_option);
    if (from_platform && arch && *arch != *from_platform)
        bail("conflicting arch: --platform says '{}' but --arch says '{}' -- pass one or make them agree",
             *from_platform, *arch);
    // Empty only when neither option named an arch.
    return arch ? arch : from_platform;
}

// Plain fields such as "platform" leave the filename unset, and file parts give one.
MultipartPart part(std::string name, std::string data, std::optional<std::string> filename = std::nullopt) {
    MultipartPart p;
    p.name = std::move(name);
    p.data = std::move(data);
    p.filename = std::move(filename);
    return p;
}

// "files" parts for the regular files among `paths`; anything else is named and passed over.
std::size_t add_files(MultipartForm& form, const std::vector<std::string>& paths) {
    std::size_t added = 0;
    for (const std::string& path : paths) {
        // Looked up once: the file judged regular is the one read.
        UniqueFd found = find_path(path).fd;
        // A missing path and a directory are treated alike: a notice goes to stderr and the
        // remaining paths are still tried.
        if (!found || kind_of(found.get()) != EntryKind::file) {
            std::fputs(fmt::format("skip (not a file): {}\n", path).c_str(), stderr);
            continue;
        }
        // Reads through the descriptor just checked, not by path again. Only the last component is
        // sent as the name, so `dist/app.exe` becomes "app.exe", and files of the same name from
        // two directories give two parts with equal filenames.
        form.push_back(part("files", read_found_file(found.get(), path),
                            utf8_lossy(fs::path(path).filename().string())));
        ++added;
    }
    // Zero means no path was usable, and upload() then stops before sending.
    return added;
}

// Explains how release assets differ from what `pkg install` fetches. An upload without a platform
// is described as tagged 'any'.
Hint asset_model(const std::optional<std::string>& os) {
    return Hint::info(
        "RELEASE_ASSET_MODEL",
        fmt::format("uploaded a downloadable asset tagged '{}'. Release assets are anonymously downloadable but are "
                    "NOT pulled into `pkg install` (install fetches only the consumer-platform package: manifest + "
                    "scripts + bundled skills). Tag each binary's platform so e.g. a windows installer is never "
                    "dragged onto a linux install.",
                    os.value_or("any")));
}

// Stored assets that make no arch claim, when none was sent.
std::optional<Hint> arch_unset(const Json* assets) {
    // A response without an asset array gives no hint, since there is nothing to judge.
    if (!assets || !assets->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const Json& asset : *assets) {
        auto name = read::text(asset, "filename");
        if (!name) continue;
        auto arch = read::text(asset, "arch");
        // A stored asset with no arch counts the same as one marked "any". Assets without a
        // filename were passed over above, because the hint lists names.
        if (!arch || *arch == "any") names.push_back(*name);
    }
    if (names.empty()) return std::nullopt;
    return Hint::warn("ARCH_UNSET",
                      fmt::format("stored with arch 'any': {} -- no --arch was given and the filename carried no "
                                  "arch, so the asset makes no arch claim",
                                  fmt::join(names, ", ")))
        .with_action(
            "if it is a compiled binary, tag it: --arch x64 | arm64 | universal (raw uname -m is folded). An 'any' "
            "binary is served to every arch, so an arm64 host can be handed the x64 build. If it genuinely is "
            "arch-agnostic (a script), 'any' is correct -- ignore this.");
}

// One "name (stored os/arch)" per stored asset whose tags differ from those requested.
std::vector<std::string> mismatched_asset_tags(const Json* assets, const std::optional<std::string>& os,
                                               const std::optional<std::string>& arch) {
    // Stays empty when the response lists no assets, so a missing list is not reported as a
    // mismatch.
    std::vector<std::string> out;
    if (!assets || !assets->is_array()) return out;
    for (const Json& asset : *assets) {
        auto stored_os = read::text(asset, "platform");
        auto stored_arch = read::text(asset, "arch");
        // Only the axes the user asked for are compared. After a request for linux/x64, an asset
        // stored as linux/any is listed as "app (stored linux/any)", but with only `--platform
        // linux` it would pass. A tag missing from the response counts as different.
        bool differs = (os && stored_os != os) || (arch && stored_arch != arch);
        if (differs)
            out.push_back(fmt::format("{} (stored {}/{})", read::text(asset, "filename").value_or("?"),
                                      stored_os.value_or("none"), stored_arch.value_or("none")));
    }
    return out;
}

// The registry's own arch advice replaces ours; its hints follow ours.
void finish_with(const JsonResponse& response, Hints hints) {
    if (!common::succeeded(response.status)) output::emit_error(response.status, response.body);
    Hints carried = hints::catalog::from_success_body_with(response.body);
    // Any hint code starting with "ARCH_" means the registry has given its own opinion on the
    // arch.
    bool registry_judged_arch =
        std::any_of(carried.begin(), carried.end(), [](const Hint& h) { return h.code.starts_with("ARCH_"); });
    // Must run before the registry's hints are appended, or an ARCH_UNSET sent by the registry
    // would be erased along with ours. Our other hints stay.
    if (registry_judged_arch) std::erase_if(hints, [](const Hint& h) { return h.code == "ARCH_UNSET"; });
    for (Hint& h : carried) hints.push_back(std::move(h));
    output::emit(response.body, std::move(hints));
}

}  // namespace

// The reference, the tags and the files are all settled before the single request, so a bad option
// or a list without regular files costs no network traffic. The hints are then drawn from what the
// response says was stored, not from what was asked.
void upload(RavuClient& client, const Upload& v) {
    // Checked first, so a bare slug is reported before any file is read.
    pkg_seg_owned(v.reference, "upload");
    MultipartForm form;
    std::optional<std::string> os;
    std::optional<std::string> arch;
    if (v.platform) {
        PlatformTag tag = split_platform(*v.platform);
        os = tag.os;
        // The OS and the arch travel as separate fields: `--platform linux-x64` sends platform
        // "linux" and arch "x64".
        form.push_back(part("platform", tag.os));
        arch = resolved_arch(tag.arch, v.arch);
    } else if (v.arch) {
        arch = normalize_arch(*v.arch);
    }
    // Left out entirely when no arch was named, which leaves the choice to the registry.
    if (arch) form.push_back(part("arch", *arch));
    // The count is tested, not the form, which may already hold the platform and arch fields.
    if (add_files(form, v.files) == 0) bail("no files uploaded (none of the given paths were files)");

    routes::Route route{.method = "POST",
                        .path = "/api/packages/{ref}/{version}/assets",
                        .params = {{"ref", v.reference}, {"version", v.version}}};
    JsonResponse response = client.post_multipart(routes::expand(route), form);

    // May be null when the response has no such member. The two helpers that read it accept that.
    const Json* assets = read::member(response.body, "assets");
    Hints hints{asset_model(os)};
    // Tests what was asked, so an explicit `--arch any` is taken as a deliberate choice and brings
    // no warning.
    if (!arch)
        if (auto h = arch_unset(assets)) hints.push_back(std::move(*h));
    // Without a requested tag nothing can fail to be applied, so the comparison is skipped.
    if (arch || os) {
        auto mismatches = mismatched_asset_tags(assets, os, arch);
        if (!mismatches.empty())
            hints.push_back(
                Hint::warn("ASSET_TAG_NOT_APPLIED",
                           fmt::format("asked for {}/{} but the registry stored: {}", os.value_or("(unset)"),
                                       arch.value_or("(unset)"), fmt::join(mismatches, ", ")))
                    .with_action("the tag you passed was not applied, so this asset may be served to the "
                                 "wrong hosts -- re-tag it, then confirm with `release assets`")
                    .with_cmd(
                        fmt::format("orik-wiki release platform {} {} <platform> --from any", v.reference, v.version)));
    }
    // Handles the response status as well, and places the registry's hints after the ones gathered
    // here.
    finish_with(response, std::move(hints));
}

}  // namespace orik::commands::release
