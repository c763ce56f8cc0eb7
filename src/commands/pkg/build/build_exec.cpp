// Running a build plan here: source, recipe, digest, vouch.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/pkg/build/build.hpp"
#include "core/archive_safety.hpp"
#include "core/build_artifact.hpp"
#include "output.hpp"
#include "util/archive_program.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_read.hpp"
#include "util/process.hpp"
#include "util/write_all.hpp"
#include "util/write_below.hpp"

namespace orik::commands::pkg::build {
namespace {

namespace fs = std::filesystem;

// A recipe is a third party's code: it gets the user's environment, but not
// the registry credentials.
const std::vector<std::string> CREDENTIAL_VARIABLES = {"ORIK_RAVU_TOKEN", "ORIKPKG_TOKEN"};

// Plan addresses are appended to the registry's base URL; anything but a
// path there ("@host/x", ".host/x") would send the request, and the token,
// to another host.
std::string registry_path(const Json& object, std::string_view key, std::string_view member, std::string_view missing) {
    auto value = read::text(object, key);
    if (!value) throw Error(std::string(missing));
    if (value->empty() || value->front() != '/') bail("build plan {} is not a registry path: {}", member, *value);
    return *value;
}

// The version names the work directory, so it must stay one plain name.
void check_version(const std::string& version) {
    bool unsafe = version.empty() || version == "." || version == "..";
    for (unsigned char c : version)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) unsafe = true;
    if (unsafe) bail("refusing to build: unsafe version '{}'", version);
}

fs::path temp_root() {
    auto tmp = env_text("TMPDIR");
    return tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
}

void create_dir(const fs::path& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) throw Error(os_error(errno));
}

// The name is predictable in a shared directory: a leftover (or a planted
// link) is removed as an entry, never followed, and the directory is then
// created fresh, failing if someone got there in between.
fs::path fresh_work_dir(const std::string& version) {
    fs::path root = temp_root();
    fs::path dir = root / fmt::format("orik-wiki-build-{}-{}", ::getpid(), version);
    std::error_code ec;
    fs::remove_all(dir, ec);
    create_dirs(root);
    create_dir(dir, 0700);
    return dir;
}

void download_source(RavuClient& client, const std::string& tarball, const fs::path& destination) {
    FileBelow source(destination.parent_path(), destination.filename(), {.sync = true});
    BytesResponse response = client.get_streamed(tarball, TARBALL_CAP,
                                                 [&](std::string_view piece) { write_all(source.fd(), piece); });
    if (response.status == 403)
        bail("source is sealed: this package has source_visibility: private, so build-from-source is only available "
             "to its owner/org members. Install the published binary instead (orik-wiki pkg install <ref>), or ask "
             "the owner to build and vouch it.");
    if (!common::succeeded(response.status)) bail("downloading source {} returned HTTP {}", tarball, response.status);
    source.commit();
}

void run_step(const std::string& step, const fs::path& src) {
    // The step is the registry's text: shown, never acted on by the terminal.
    output::note(fmt::format("  $ {}", step));
    ProcessOptions options;
    options.cwd = src;
    options.unset_env = CREDENTIAL_VARIABLES;
    ProcessResult result =
        with_context(fmt::format("spawning recipe step: {}", step), [&] { return run_process({"sh", "-c", step}, options); });
    if (!result.success()) bail("recipe step failed ({}): {}", result.exited ? result.code : -1, step);
}

Hints vouch_hints(const Json& answer) {
    const Json* promoted = read::member(answer, "promoted");
    if (!promoted || !promoted->is_boolean()) return {};
    if (promoted->get<bool>())
        return {Hint::info("BUILD_VOUCHED",
                           "your build is the canonical artifact for this version + platform (first vouch, N=1)")};
    const Json* matches = read::member(answer, "matches");
    if (matches && matches->is_boolean() && !matches->get<bool>())
        return {Hint::warn("BUILD_MISMATCH",
                           "your artifact hash differs from the already-promoted build for this version + platform")
                    .with_action("a different build is canonical; check your toolchain/recipe, or the canonical build "
                                 "may be wrong")};
    return {Hint::info("BUILD_VOUCHED", "vouch recorded; an artifact was already promoted for this version + platform")};
}

}  // namespace

void execute_and_vouch(RavuClient& client, const Json& plan, const std::string& version) {
    const Json* source = read::member(plan, "source");
    const std::string tarball = registry_path(source ? *source : Json::object(), "tarball", "source.tarball",
                                              "build plan is missing source.tarball");
    const std::vector<std::string> steps = read::strings(read::member(plan, "recipe"));
    const std::string output = read::text(plan, "output").value_or(".");
    const std::string vouch_path =
        registry_path(plan, "vouch_url", "vouch_url", "build plan is missing vouch_url");
    const std::string platform = read::text(plan, "platform").value_or("linux-x64");
    if (steps.empty()) bail("build plan declares no recipe steps");
    check_version(version);

    const fs::path work = fresh_work_dir(version);
    const fs::path tgz = work / "source.tgz";
    const fs::path src = work / "src";
    create_dir(src, 0755);

    output::note(fmt::format("build: fetching source {}", tarball));
    download_source(client, tarball, tgz);
    core::archive_safety::assert_safe_archive(tgz);
    extract_tgz(tgz, src);

    output::note(fmt::format("build: running recipe in {} ...", src.string()));
    for (const std::string& step : steps) run_step(step, src);

    const fs::path built = resolve_output(src, output);
    core::build_artifact::BuildDigest digest = core::build_artifact::canonical_digest(built);
    Json vouch = {{"platform", platform}, {"sha256", digest.sha256}, {"bytes", digest.bytes}};
    JsonResponse answer = client.send_raw("POST", vouch_path, vouch);
    if (!common::succeeded(answer.status)) output::emit_error(answer.status, answer.body);

    Hints hints = vouch_hints(answer.body);
    output::emit(Json{{"vouched", std::move(vouch)},
                      {"build_dir", src.string()},
                      {"output", built.string()},
                      {"response", answer.body}},
                 std::move(hints));
}

void extract_tgz(const fs::path& tarball, const fs::path& dest) {
    // Run as root, tar would otherwise restore the archive's owners and
    // set-id bits in a directory that outlives the run.
    ProcessResult result = with_context("spawning tar to extract source", [&] {
        return run_archive_program({"tar", "xzf", tarball.string(), "-C", dest.string(), "--no-same-owner",
                                    "--no-same-permissions"});
    });
    if (!result.success()) bail("extracting source tarball failed");
}

fs::path resolve_output(const fs::path& src, const std::string& output) {
    std::error_code ec;
    fs::path candidate = src / output;
    if (fs::exists(candidate, ec)) return candidate;
    std::vector<fs::path> dirs;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code unreadable;
        if (fs::is_directory(it->path(), unreadable)) dirs.push_back(it->path());
    }
    if (dirs.size() == 1) {
        candidate = dirs.front() / output;
        if (fs::exists(candidate, ec)) return candidate;
    }
    bail("build finished but the declared output '{}' was not found under {}", output, src.string());
}

}  // namespace orik::commands::pkg::build
