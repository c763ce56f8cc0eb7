// `pkg build`: fetch the plan for one version and platform, then advise or build.
#include "commands/pkg/build/build.hpp"

#include <optional>

#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::build {
namespace {

// Returns only a successful answer: any other status is printed as an error and ends the command,
// so callers read the body without checking again.
JsonResponse get_or_exit(RavuClient& client, routes::Route route) {
    JsonResponse response = routes::send(client, route);
    if (!common::succeeded(response.status)) output::emit_error(response.status, response.body);
    return response;
}

Hint ready_hint(const std::string& name, std::string_view outcome) {
    return Hint::info("BUILD_READY", fmt::format("a prebuilt asset already exists for this platform; {}", outcome))
        .with_cmd(fmt::format("orik-wiki pkg install {}", name));
}

// Maps the plan's status to advice for a run that only shows the plan. A status it does not know
// gives no hints, and the plan is still printed.
Hints plan_hints(const Json& plan, const std::string& status, const std::string& name, const std::string& version) {
    if (status == "ready") return {ready_hint(name, "no build needed")};
    if (status == "no_build")
        return {Hint::warn("NO_BUILD", "no prebuilt asset for this platform and no build recipe is declared")
                    .with_action("ask the maintainer to add a build recipe or publish a per-platform release asset")};
    if (status == "needs_build") {
        Hints hints = needs_build_hints(plan, name, version);
        // Added last, so the recipe and any existing vouched build are read before the command
        // that runs it here.
        hints.push_back(Hint::info("BUILD_RUN", "build it here and vouch the artifact")
                            .with_cmd(fmt::format("orik-wiki pkg build {} --run", name)));
        return hints;
    }
    return {};
}

}  // namespace

// Resolves the version, fetches the plan, then either shows it or acts on it. With `run`, a ready
// asset ends the command early and only "needs_build" goes on to the build, which prints its own
// result.
void run(const Build& args, RavuClient& client) {
    // Where a build is to run is held from before the first request.
    std::optional<HeldDir> temp;
    // Filled only for a real build. The dereference at the end relies on this: without `run` the
    // function has returned before it gets there.
    if (args.run) temp = hold_temp_dir();
    common::SlugSpec spec = common::parse_slug_spec(args.reference);
    std::string version = spec.version;
    // "latest" is settled once, up front, so that the plan, the hints and the build all use the
    // same concrete version even if a newer one is published meanwhile. If the manifest gives no
    // version text, "latest" itself is passed on.
    if (version == "latest") {
        JsonResponse manifest =
            get_or_exit(client, {.method = "GET", .path = "/api/packages/{ref}/manifest", .params = {{"ref", spec.name}}});
        if (auto latest = read::text(manifest.body, "version")) version = *latest;
    }
    JsonResponse plan = get_or_exit(client, {.method = "GET",
                                             .path = "/api/packages/{ref}/{version}/build-plan",
                                             .params = {{"ref", spec.name}, {"version", version}},
                                             .query = common::build_query({{"platform", args.platform}})});
    // A plan without a status reads as an empty string: shown without hints, or refused as nothing
    // to build when `run` is set.
    const std::string status = read::text(plan.body, "status").value_or("");
    if (!args.run) {
        output::emit(plan.body, plan_hints(plan.body, status, spec.name, version));
        return;
    }
    // Must come before the refusal below, which would otherwise turn an existing prebuilt asset
    // into an error.
    if (status == "ready") {
        output::emit(plan.body, {ready_hint(spec.name, "nothing to build")});
        return;
    }
    // Catches "no_build", a missing status and any unknown one, so no recipe runs on a status this
    // code does not understand.
    if (status != "needs_build") bail("nothing to build: this version has no build recipe for this platform");
    execute_and_vouch(client, plan.body, version, *temp);
}

Hints needs_build_hints(const Json& plan, const std::string& name, const std::string& version) {
    // Steps "make" and "make install" become "make && make install", which stops at the first
    // failure just as the build here does. An empty or missing recipe gives an empty string, and
    // the advice then points to the `recipe` field instead.
    std::string joined = read::join(read::strings(read::member(plan, "recipe")), " && ");
    Hints hints = {
        Hint::warn("NEEDS_BUILD", fmt::format("no prebuilt binary for this platform; {}@{} declares a build recipe to "
                                              "run from source",
                                              name, version))
            .with_action(joined.empty() ? "run the steps in `recipe` from the unpacked source, then vouch the artifact"
                                        : fmt::format("in the unpacked source, run: {}", joined))};
    const Json* vouched = read::member(plan, "vouched");
    // A null "vouched" means the same as a missing one: no build to report.
    if (vouched && !vouched->is_null()) {
        std::string builder = read::text(vouched, "builder").value_or("someone");
        // Shortened to 12 for display; the full digest stays in the plan that is printed along
        // with the hints.
        std::string sha = utf8_truncate(read::text(vouched, "sha256").value_or(""), 12);
        // Must be a boolean true to get the weaker wording; a missing field or another type is
        // reported as an ordinary vouched build.
        const Json* single = read::member(vouched, "single_vouch");
        hints.push_back(Hint::info(
            "BUILD_PROVENANCE",
            single && single->is_boolean() && single->get<bool>()
                ? fmt::format("a single-vouch build exists (by {}, sha {}): promoted on one build, no cross-builder "
                              "consensus",
                              builder, sha)
                : fmt::format("a vouched build exists (by {}, sha {})", builder, sha)));
    }
    return hints;
}

}  // namespace orik::commands::pkg::build
