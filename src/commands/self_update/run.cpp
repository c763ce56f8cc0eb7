#include "commands/self_update/self_update.hpp"

#include <stdio.h>

#include <cerrno>
#include <compare>
#include <filesystem>
#include <span>
#include <string>

#include <fmt/format.h>

#include "access/executable.hpp"
#include "access/open_below.hpp"
#include "access/put_in_place.hpp"
#include "access/unique_fd.hpp"
#include "commands/common.hpp"
#include "core/integrity.hpp"
#include "core/platform.hpp"
#include "core/semver.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::self_update {
namespace fs = std::filesystem;

namespace {

constexpr const char* OWN_PAGE = "orik/orik-wiki-cli";
constexpr const char* RUNNING_VERSION = ORIK_VERSION;
constexpr const char* TARGET_PLATFORM = "linux";
constexpr const char* TARGET_ARCH = "x64";
// Appended to the executable's whole name: replacing an extension would
// turn "tool.v1" into "tool.new", a file of the user's with nothing to do
// with the run.
constexpr const char* NEW_SUFFIX = ".new";
constexpr mode_t NEW_MODE = 0755;
// Builds the checkout in the current directory and puts the result over any
// installed copy.
constexpr const char* SOURCE_INSTALL_CMD =
    "./scripts/build.sh --target orik-wiki && install -D -m 0755 build/orik-wiki ~/.local/bin/orik-wiki";

std::string without_prefix(const std::string& integrity) {
    constexpr std::string_view prefix = "sha256-";
    return integrity.rfind(prefix, 0) == 0 ? integrity.substr(prefix.size()) : integrity;
}

// The greatest version listed; among equal ones the last listed.
std::optional<std::string> newest_version(const Json& releases) {
    std::optional<std::string> chosen;
    for (const Json& release : releases) {
        const std::string* listed = read::text_ptr(release, "version");
        if (!listed) continue;
        const std::string& version = *listed;
        if (!chosen || core::semver::cmp(version, *chosen) >= 0) chosen = version;
    }
    return chosen;
}

void no_platform_build(const std::string& latest) {
    Json data = Json::object();
    data["current"] = RUNNING_VERSION;
    data["latest"] = latest;
    data["platform"] = PLATFORM;
    output::unavailable(
        data, Hint::warn("NO_PLATFORM_BUILD", fmt::format("v{} has no prebuilt binary for {} ({}/{}) yet", latest,
                                                          PLATFORM, TARGET_PLATFORM, TARGET_ARCH))
                  .with_action("build from source and contribute the binary back with `orik-wiki release upload`")
                  .with_cmd(fmt::format("orik-wiki release upload {} {} ./orik-wiki --platform {} --arch {}", OWN_PAGE,
                                        latest, TARGET_PLATFORM, TARGET_ARCH)));
}

// The asset's bytes, refused unless they are worth installing: an address on
// the registry, a successful answer, something in it, and the published
// checksum when there is one.
std::string download_checked(RavuClient& client, const Json& asset, const std::string& version) {
    std::string path = read::text_or(asset, "download_url");
    // Only a path on the registry: anything else would fetch the registry's
    // front page, or (glued to the base address) send the token elsewhere.
    if (path.empty() || path.front() != '/')
        bail("the v{} build for {} has no usable download address: {:?}", version, PLATFORM, path);

    BytesResponse response = client.get_bytes(path);
    if (!common::succeeded(response.status)) bail("download of the new binary returned HTTP {}", response.status);
    if (response.body.empty()) bail("download of the new binary returned no bytes");

    if (std::optional<std::string> published = read::text(asset, "sha256")) {
        const std::string& expected = *published;
        std::string computed = core::integrity::sha256_bytes(response.body);
        if (without_prefix(computed) != without_prefix(expected))
            bail("integrity check failed for the downloaded binary: expected {}, got {}", expected, computed);
    }
    return std::move(response.body);
}

// The "unavailable" answer for a registry without a published build.
void not_published() {
    Json data = Json::object();
    data["page"] = OWN_PAGE;
    data["platform"] = PLATFORM;
    output::unavailable(data, Hint::warn("NOT_PUBLISHED_YET", "the CLI is not published to the wiki with release binaries yet")
                                  .with_action("install from source for now")
                                  .with_cmd(SOURCE_INSTALL_CMD));
}

// The running executable and its directory, found before the first request:
// the new binary goes into the directory the run started from, whatever is
// renamed on the way to it meanwhile. What fails here is told where the
// binary is put in place, as it was found.
struct Executable {
    std::optional<Error> unlocated;
    fs::path path;
    UniqueFd dir;
    int dir_error = 0;
};

Executable locate_executable() {
    Executable found;
    try {
        found.path = with_context("could not locate the running binary", [] { return current_executable(); });
    } catch (const Error& e) {
        found.unlocated = e;
        return found;
    }
    found.dir = open_dir(found.path.parent_path());
    if (!found.dir) found.dir_error = errno;
    return found;
}

// Puts `bytes` in place of the running executable: staged beside it under
// its name with ".new" appended, then renamed over it, both names
// reached through its directory as first opened. The staged file is made
// under a fresh name nobody can have laid anything at, exclusively and
// through no link, with its final bits, before it takes the staging name,
// which it replaces (a link there is replaced, never followed).
void replace_executable(const Executable& executable, const std::string& bytes) {
    if (executable.unlocated) throw *executable.unlocated;
    const fs::path staged = executable.path.native() + NEW_SUFFIX;
    const int dir = executable.dir.get();
    with_context("writing " + staged.string(), [&] {
        if (!executable.dir) throw_errno(executable.dir_error);
        replace_file_in(dir, staged.filename().native(), bytes, NEW_MODE);
    });
    if (::renameat(dir, staged.filename().c_str(), dir, executable.path.filename().c_str()) != 0)
        throw Error(os_error(errno)).context("replacing " + executable.path.string());
}

}  // namespace

void run(RavuClient& client) {
    const Executable executable = locate_executable();
    JsonResponse releases = client.send_raw("GET", fmt::format("/api/pages/{}/releases", OWN_PAGE));
    if (releases.status == 404) return not_published();
    if (!common::succeeded(releases.status)) output::emit_error(releases.status, releases.body);

    const Json* list = nullptr;
    if (releases.body.is_object()) {
        auto it = releases.body.find("releases");
        if (it != releases.body.end() && it->is_array()) list = &*it;
    }
    if (!list) return not_published();
    std::optional<std::string> latest = newest_version(*list);
    if (!latest) return not_published();

    if (core::semver::cmp(*latest, RUNNING_VERSION) != std::strong_ordering::greater) {
        Json data = Json::object();
        data["current"] = RUNNING_VERSION;
        data["latest"] = *latest;
        data["up_to_date"] = true;
        output::emit(data, {Hint::info("UP_TO_DATE", fmt::format("already on the latest version ({})", RUNNING_VERSION))});
        return;
    }

    JsonResponse assets = client.send_raw(
        "GET", fmt::format("/api/packages/{}/{}/assets", OWN_PAGE, common::percent_encode(*latest)));
    // No assets for the version means nothing to install; any other refusal is
    // the registry failing and is reported as such.
    if (assets.status == 404) return not_published();
    if (!common::succeeded(assets.status)) output::emit_error(assets.status, assets.body);

    Json::array_t asset_list;
    if (assets.body.is_object()) {
        auto it = assets.body.find("assets");
        if (it != assets.body.end() && it->is_array()) asset_list = it->get<Json::array_t>();
    }
    const Json* asset = core::platform::resolve_asset(std::span<const Json>(asset_list), TARGET_PLATFORM, TARGET_ARCH);
    if (!asset) return no_platform_build(*latest);

    std::string bytes = download_checked(client, *asset, *latest);

    replace_executable(executable, bytes);

    Json data = Json::object();
    data["updated"] = true;
    data["from"] = RUNNING_VERSION;
    data["to"] = *latest;
    data["platform"] = PLATFORM;
    data["path"] = executable.path.string();
    output::emit(data, {Hint::info("UPDATED", fmt::format("updated {} -> {}", RUNNING_VERSION, *latest))});
}

}  // namespace orik::commands::self_update
