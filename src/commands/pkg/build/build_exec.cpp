// Running a build plan here: source, recipe, digest, vouch.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "access/archive_program.hpp"
#include "access/dir_list.hpp"
#include "access/fs.hpp"
#include "access/open_below.hpp"
#include "access/private_dir.hpp"
#include "access/process.hpp"
#include "access/put_in_place.hpp"
#include "access/shared_dir.hpp"
#include "access/users_links.hpp"
#include "commands/common.hpp"
#include "commands/pkg/build/build.hpp"
#include "core/archive_safety.hpp"
#include "core/build_artifact.hpp"
#include "output.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/write_all.hpp"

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

// Names of the work directory's entries.
constexpr const char* SOURCE_NAME = "source.tgz";
constexpr const char* SRC_NAME = "src";

// The source, streamed into a file made in the work directory and kept open:
// what is screened and unpacked is read through this descriptor. A failed
// download leaves no file behind.
UniqueFd download_source(RavuClient& client, const std::string& tarball, int work) {
    UniqueFd source = create_new_file(work, SOURCE_NAME, std::nullopt);
    try {
        BytesResponse response = client.get_streamed(tarball, TARBALL_CAP,
                                                     [&](std::string_view piece) { write_all(source.get(), piece); });
        if (response.status == 403)
            bail("source is sealed: this package has source_visibility: private, so build-from-source is only "
                 "available to its owner/org members. Install the published binary instead (orik-wiki pkg install "
                 "<ref>), or ask the owner to build and vouch it.");
        if (!common::succeeded(response.status))
            bail("downloading source {} returned HTTP {}", tarball, response.status);
    } catch (...) {
        remove_if_same(work, SOURCE_NAME, source.get());
        throw;
    }
    return source;
}

// The entry the plan's output names below `src`, through no link leading
// out of it, or an absolute path as it stands; none when nothing is there.
// An absolute one lies outside the run's private directory: it is vouched
// for only where no other user could have put something else in its place,
// else the registry would hear their digest as the user's.
UniqueFd find_output(int src, const std::string& output) {
    if (!fs::path(output).is_absolute()) return open_beneath(src, output.empty() ? "." : output, O_PATH);
    UniqueFd found = find_path(output).fd;
    if (!found) return found;
    if (std::optional<std::string> open = open_to_others(found.get()))
        bail("not vouching for the build output '{}': {}, so another user could have put it there; write the "
             "output to a place only you can change, or below the build directory",
             output, *open);
    return found;
}

void run_step(const std::string& step, int src) {
    // The step is the registry's text: shown, never acted on by the terminal.
    output::note(fmt::format("  $ {}", step));
    ProcessOptions options;
    options.cwd_fd = src;
    options.unset_env = CREDENTIAL_VARIABLES;
    ProcessResult result;
    try {
        result = run_process({"sh", "-c", step}, options);
    } catch (const CannotStart& e) {
        throw e.reason().context(fmt::format("spawning recipe step: {}", step));
    }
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

void execute_and_vouch(RavuClient& client, const Json& plan, const std::string& version, const HeldDir& temp) {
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

    // Private from the start, under a name nobody can lay anything at first;
    // every step reaches it through its descriptor, whatever is renamed in
    // the temporary directory meanwhile.
    PrivateDir work(temp.fd.get(), temp.path, "build-" + version);
    // It stays, whether the build succeeds or fails: "build_dir" points into it.
    work.keep();
    UniqueFd src = make_dir_in(work.fd(), SRC_NAME);
    const fs::path src_shown = work.path() / SRC_NAME;

    output::note(fmt::format("build: fetching source {}", tarball));
    UniqueFd source_file = download_source(client, tarball, work.fd());
    core::archive_safety::assert_safe_archive(source_file.get(), work.path() / SOURCE_NAME);
    extract_tgz(source_file.get(), src.get());

    output::note(fmt::format("build: running recipe in {} ...", src_shown.string()));
    for (const std::string& step : steps) run_step(step, src.get());

    const BuildOutput built = resolve_output(src.get(), src_shown, output);
    core::build_artifact::BuildDigest digest = core::build_artifact::canonical_digest(built.fd.get(), built.shown);
    Json vouch = {{"platform", platform}, {"sha256", digest.sha256}, {"bytes", digest.bytes}};
    JsonResponse answer = client.send_raw("POST", vouch_path, vouch);
    if (!common::succeeded(answer.status)) output::emit_error(answer.status, answer.body);

    Hints hints = vouch_hints(answer.body);
    output::emit(Json{{"vouched", std::move(vouch)},
                      {"build_dir", src_shown.string()},
                      {"output", built.shown.string()},
                      {"response", answer.body}},
                 std::move(hints));
}

void extract_tgz(int tarball, int dest) {
    // tar reads the file that was screened and writes into the directory
    // held open: given names, it would reach whatever they lead to by then.
    ProcessOptions options;
    options.cwd_fd = dest;
    options.pass_fd = tarball;
    // Run as root, tar would otherwise restore the archive's owners and
    // set-id bits in a directory that outlives the run.
    ProcessResult result;
    try {
        result = run_archive_program(
            {"tar", "xzf", fmt::format("/proc/self/fd/{}", tarball), "--no-same-owner", "--no-same-permissions"},
            options);
    } catch (const CannotStart& e) {
        throw e.reason().context("spawning tar to extract source");
    }
    if (!result.success()) bail("extracting source tarball failed");
}

BuildOutput resolve_output(int src, const fs::path& src_shown, const std::string& output) {
    if (UniqueFd found = find_output(src, output)) return {std::move(found), src_shown / output};
    // A tarball that unpacks into one top-level directory holds the output there.
    std::vector<std::string> dirs;
    for (DirEntry& e : list_sorted(reopen(src, O_RDONLY | O_DIRECTORY).release()))
        if (e.kind == EntryKind::directory) dirs.push_back(std::move(e.name));
    if (dirs.size() == 1 && !fs::path(output).is_absolute())
        if (UniqueFd found = find_output(src, dirs.front() + "/" + output))
            return {std::move(found), src_shown / dirs.front() / output};
    bail("build finished but the declared output '{}' was not found under {}", output, src_shown.string());
}

}  // namespace orik::commands::pkg::build
