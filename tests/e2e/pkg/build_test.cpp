// pkg build: the plan and its advice, and with --run the whole build from
// source with its vouch, against a registry that also serves the source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "commands/common.hpp"
#include "core/build_artifact.hpp"
#include "e2e/pkg/build_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/programs_on_path.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Drives pkg build against a fake registry and checks the output, the requests made and what is
// left under TMPDIR. Without --run the plan is printed with hints chosen by its status. With --run
// the plan is checked, the source fetched, screened and unpacked, the recipe steps run in order,
// and the digest of the output posted to the vouch address; the failure tests stop this path at
// one point after another. A route keeps its answer until it is set again, so tests that vary the
// plan serve it anew for each case.
TEST_F(PkgBuild, ThePlanComesWithAdviceByItsStatus) {
    // The 3 is no text, so the advice leaves it out and joins the rest to "make && make install",
    // while the plan printed as data still holds it.
    const Json needs = {{"status", "needs_build"}, {"recipe", {"make", 3, "make install"}}};
    Json single = needs;
    // The hint shows the first twelve digits of the hash, abcdef012345, and says "someone" because
    // no builder is given.
    single["vouched"] = {{"sha256", "abcdef0123456789ff"}, {"single_vouch", true}};
    const Json needs_hint = hint("warn", "NEEDS_BUILD",
                                 "no prebuilt binary for this platform; team/tool@1.0.0 declares a build recipe to run "
                                 "from source",
                                 "in the unpacked source, run: make && make install");
    const Json run_hint = with_cmd(hint("info", "BUILD_RUN", "build it here and vouch the artifact"),
                                   "orik-wiki pkg build team/tool --run");
    struct Case {
        std::string name;
        Json plan;
        Json hints;
    };
    // Members of the wrong type do not fail the command: a numeric sha256 is shown as empty text,
    // and a status that is unknown or not text gives the plan without hints.
    const std::vector<Case> cases = {
        {"ready", {{"status", "ready"}},
         Json::array({with_cmd(
             hint("info", "BUILD_READY", "a prebuilt asset already exists for this platform; no build needed"),
             "orik-wiki pkg install team/tool")})},
        {"no build", {{"status", "no_build"}},
         Json::array({hint("warn", "NO_BUILD", "no prebuilt asset for this platform and no build recipe is declared",
                           "ask the maintainer to add a build recipe or publish a per-platform release asset")})},
        {"needs build", needs, {needs_hint, run_hint}},
        {"single vouch",
         single,
         {needs_hint,
          hint("info", "BUILD_PROVENANCE",
               "a single-vouch build exists (by someone, sha abcdef012345): promoted on one build, no cross-builder "
               "consensus"),
          run_hint}},
        {"no recipe", {{"status", "needs_build"}, {"vouched", {{"builder", "ann"}, {"sha256", 5}}}},
         {hint("warn", "NEEDS_BUILD",
               "no prebuilt binary for this platform; team/tool@1.0.0 declares a build recipe to run from source",
               "run the steps in `recipe` from the unpacked source, then vouch the artifact"),
          hint("info", "BUILD_PROVENANCE", "a vouched build exists (by ann, sha )"), run_hint}},
        {"unknown", {{"status", "weird"}}, Json::array()},
        {"status not text", {{"status", 1}}, Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve_plan(c.plan);
        RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json expected = {{"status", "ok"}, {"data", c.plan}};
        // The envelope has no hints member when there is nothing to advise, rather than an empty
        // list.
        if (!c.hints.empty()) expected["hints"] = c.hints;
        EXPECT_EQ(r.out_json(), expected);
    }
}

TEST_F(PkgBuild, OnlyLatestAsksForTheManifestFirst) {
    struct Case {
        std::vector<std::string> args;
        Json manifest;
        std::vector<std::string> targets;
    };
    // A reference without a version, or with latest, takes the version from the manifest; if the
    // manifest has none, latest itself goes into the path. A given version skips the manifest.
    // Version and platform are percent-encoded, so 1.0.0+b.1 becomes 1.0.0%2Bb.1 and linux/arm
    // becomes linux%2Farm.
    const std::vector<Case> cases = {
        {{"team/tool"}, {{"version", "1.0.0"}},
         {"/api/packages/team/tool/manifest", "/api/packages/team/tool/1.0.0/build-plan"}},
        {{"team/tool@latest", "--platform", "linux/arm"}, {{"name", "tool"}},
         {"/api/packages/team/tool/manifest", "/api/packages/team/tool/latest/build-plan?platform=linux%2Farm"}},
        {{"team/tool@1.0.0+b.1"}, nullptr, {"/api/packages/team/tool/1.0.0%2Bb.1/build-plan"}},
    };
    // The route is named without a query and still answers the request that ends in
    // ?platform=linux%2Farm.
    registry.on("GET", "/api/packages/team/tool/latest/build-plan", Reply::json(200, {{"status", "ready"}}));
    registry.on("GET", "/api/packages/team/tool/1.0.0%2Bb.1/build-plan", Reply::json(200, {{"status", "ready"}}));
    serve_plan({{"status", "ready"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        registry.clear_requests();
        // For the last case the manifest route stays as the case before set it, so its absence
        // from the targets means that it was not asked for.
        if (!c.manifest.is_null()) registry.on("GET", "/api/packages/team/tool/manifest", Reply::json(200, c.manifest));
        std::vector<std::string> args = {"pkg", "build"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(env.run(args).status, 0);
        std::vector<std::string> targets;
        for (const auto& req : registry.requests()) targets.push_back(req.target);
        EXPECT_EQ(targets, c.targets);
    }
}

TEST_F(PkgBuild, RefusedRequestsPrintTheErrorEnvelope) {
    const Json body = {{"error", "no such package"}, {"code", "NOT_FOUND"}};
    registry.on("GET", "/api/packages/team/tool/manifest", Reply::json(404, body));
    // Without a version the manifest is the first request, so its 404 ends the run before the
    // plan. The second run names a version and meets the 404 at the plan itself.
    expect_refused(env.run({"pkg", "build", "team/tool", "--json"}), 404, body);
    registry.on("GET", PLAN_PATH, Reply::json(404, body));
    expect_refused(env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"}), 404, body);
}

TEST_F(PkgBuild, RunWithNothingToBuild) {
    serve_plan({{"status", "ready"}});
    RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["hints"][0]["message"],
              "a prebuilt asset already exists for this platform; nothing to build");
    // With --run these two are errors, whereas ready is a success with a hint. An unknown status
    // is treated like no_build.
    for (const char* status : {"no_build", "weird"}) {
        serve_plan({{"status", status}});
        r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], "nothing to build: this version has no build recipe for this platform");
    }
    // One check for the three runs: none of them got as far as making a work directory.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(PkgBuild, RunBuildsDigestsAndVouches) {
    serve_source_and_vouch();
    serve_plan(runnable_plan());
    RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json data = r.out_json()["data"];
    // The tarball has a single top directory, tool-1.0, so the plan's output dist is looked for
    // below it. The recipe steps themselves start in build_dir, which is why each of them changes
    // into tool-1.0 again.
    EXPECT_EQ(data["output"].get<std::string>(), data["build_dir"].get<std::string>() + "/tool-1.0/dist");
    EXPECT_EQ(try_read_file(data["output"].get<std::string>() + "/out.txt"), "built\n");
    // The digest is taken again from the files on disk with the program's own function. This ties
    // the vouch to the output left behind; it does not test how the digest is formed.
    auto digest = core::build_artifact::canonical_digest(data["output"].get<std::string>());
    EXPECT_EQ(data["vouched"], (Json{{"platform", "linux-arm64"}, {"sha256", digest.sha256}, {"bytes", digest.bytes}}));
    auto vouches = registry.requests_to("POST", "/api/packages/team/tool/1.0.0/vouch-build");
    ASSERT_EQ(vouches.size(), 1u);
    // The result shows the same three members that were posted: platform, sha256 and bytes.
    EXPECT_EQ(vouches[0].json(), data["vouched"]);
    EXPECT_EQ(data["response"], (Json{{"promoted", true}}));
    // Progress goes to standard error, so standard output holds the JSON envelope alone.
    EXPECT_NE(r.err.find("build: fetching source /src/tool-1.0.0.tgz\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  $ cd tool-1.0 && echo built > dist/out.txt\n"), std::string::npos) << r.err;
    // The work directory stays, private to this user.
    struct stat st {};
    // build_dir is a directory inside the work directory, so the private mode is checked on its
    // parent.
    ASSERT_EQ(::stat(fs::path(data["build_dir"].get<std::string>()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The plan's address and steps are the registry's texts: on the terminal they
// read as text, so a step cannot erase its own line and show another.
TEST_F(PkgBuild, ProgressLinesShowRegistryTextsEscaped) {
    serve_source_and_vouch();
    Json plan = runnable_plan();
    // Everything after "true #" is a comment to the shell, so the step succeeds whatever bytes
    // follow. The last two bytes are the UTF-8 form of U+009B, a control character that terminals
    // may take for the start of an escape sequence; it is shown by its code point as \x9b, not as
    // two bytes.
    plan["recipe"] = {"cd tool-1.0 && mkdir -p dist", "true # \x1b[2K\r  $ harmless \x1b]0;t\x07 \xc2\x9b"};
    serve_plan(plan);
    RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\n  $ true # \\x1b[2K\\x0d  $ harmless \\x1b]0;t\\x07 \\x9b\n"), std::string::npos) << r.err;

    // No route answers this address, so the run fails, but the progress line has been written
    // before the request is made.
    plan["source"]["tarball"] = "/src/\x1b[2Jtool.tgz";
    serve_plan(plan);
    r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match at the very start alone, so this line must be
    // the first thing written.
    EXPECT_EQ(r.err.rfind("build: fetching source /src/\\x1b[2Jtool.tgz\n", 0), 0u) << r.err;
    // The whole of standard error is searched, so the error envelope must not carry the raw bytes
    // either.
    for (char c : {'\x1b', '\r', '\x07'}) EXPECT_EQ(r.err.find(c), std::string::npos) << int(c);
}

TEST_F(PkgBuild, TheVouchAnswerDecidesTheHint) {
    serve_plan(runnable_plan());
    serve_source_and_vouch();
    struct Case {
        Json answer;
        std::vector<std::string> codes;
        std::string message;
    };
    // Both members count as booleans only. The text "false" in matches is no mismatch, and "yes"
    // in promoted gives no hint at all, even with matches false. BUILD_MISMATCH needs both to be
    // the boolean false.
    const std::vector<Case> cases = {
        {{{"promoted", true}}, {"BUILD_VOUCHED"},
         "your build is the canonical artifact for this version + platform (first vouch, N=1)"},
        {{{"promoted", false}}, {"BUILD_VOUCHED"}, "vouch recorded; an artifact was already promoted for this version + platform"},
        {{{"promoted", false}, {"matches", "false"}}, {"BUILD_VOUCHED"},
         "vouch recorded; an artifact was already promoted for this version + platform"},
        {{{"promoted", false}, {"matches", false}}, {"BUILD_MISMATCH"},
         "your artifact hash differs from the already-promoted build for this version + platform"},
        {{{"promoted", "yes"}, {"matches", false}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        // This replaces the vouch answer served above, and a 201 is accepted just as a 200 is.
        registry.on("POST", "/api/packages/team/tool/1.0.0/vouch-build", Reply::json(201, c.answer));
        RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
        // A mismatch is reported as a hint and leaves the exit status at 0.
        ASSERT_EQ(r.status, 0) << r.err;
        Json hints = r.out_json()["hints"];
        EXPECT_EQ(codes(hints), c.codes);
        if (!c.codes.empty()) {
            EXPECT_EQ(hints[0]["message"], c.message);
        }
    }
}

TEST_F(PkgBuild, RunFailuresStopWithAClearMessage) {
    // Starts from a plan that would run and changes one thing in it, so a case fails for that
    // reason and no other.
    auto plan_with = [](std::function<void(Json&)> change) {
        Json plan = runnable_plan();
        change(plan);
        return plan;
    };
    struct Case {
        std::string name;
        Json plan;
        std::optional<Reply> source;  // replaces the served tarball
        std::string error;
        // Set for the cases refused on the plan alone, before the source is asked for or a work
        // directory is made.
        bool writes_nothing = false;
    };
    // Addresses must be registry paths because they are joined to a base address: without a
    // leading slash, @evil.example/x.tgz would turn what stands before it into user information,
    // and .evil.example/v would lengthen the host name. A recipe of numbers counts as having no
    // steps. A step killed by a signal has no exit code and is reported as -1. With two top
    // directories dist is looked for beside them, while the recipe made it inside tool-1.0.
    const std::vector<Case> cases = {
        {"no addresses", {{"status", "needs_build"}, {"recipe", {"true"}}}, std::nullopt,
         "build plan is missing source.tarball", true},
        {"no vouch address", plan_with([](Json& p) { p.erase("vouch_url"); }), std::nullopt,
         "build plan is missing vouch_url", true},
        {"no recipe", plan_with([](Json& p) { p["recipe"] = {1, 2}; }), std::nullopt,
         "build plan declares no recipe steps", true},
        {"another host", plan_with([](Json& p) { p["source"]["tarball"] = "@evil.example/x.tgz"; }), std::nullopt,
         "build plan source.tarball is not a registry path: @evil.example/x.tgz", true},
        {"another host to vouch", plan_with([](Json& p) { p["vouch_url"] = ".evil.example/v"; }), std::nullopt,
         "build plan vouch_url is not a registry path: .evil.example/v", true},
        {"sealed", runnable_plan(), Reply::json(403, {{"error", "private"}}),
         "source is sealed: this package has source_visibility: private, so build-from-source is only available to "
         "its owner/org members. Install the published binary instead (orik-wiki pkg install <ref>), or ask the owner "
         "to build and vouch it."},
        {"source missing", runnable_plan(), Reply::json(404, {{"error", "gone"}}),
         "downloading source /src/tool-1.0.0.tgz returned HTTP 404"},
        {"step fails", plan_with([](Json& p) { p["recipe"] = {"exit 2", "touch ../../marker"}; }), std::nullopt,
         "recipe step failed (2): exit 2"},
        {"step killed", plan_with([](Json& p) { p["recipe"] = {"kill -9 $$"}; }), std::nullopt,
         "recipe step failed (-1): kill -9 $$"},
        {"two top directories", runnable_plan(),
         Reply::text(200, source_tarball({{"tool-1.0/a", "a"}, {"other/b", "b"}}), "application/gzip"),
         "build finished but the declared output 'dist' was not found under "},
        {"unsafe tarball", runnable_plan(),
         Reply::text(200, [] {
             // Counted from tool-1.0, three levels up leaves the directory the source is unpacked
             // in, so the tarball is refused when it is screened.
             TestPackage p;
             p.symlinks = {{"tool-1.0/escape", "../../../outside"}};
             return build_tarball(p);
         }(), "application/gzip"),
         "refusing to install unsafe tarball"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that fails late can leave its work directory behind, which would upset the check
        // for an empty directory in a later case.
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        serve_plan(c.plan);
        // Set in each case, since the route would otherwise still give the answer of the case
        // before.
        registry.on("GET", "/src/tool-1.0.0.tgz",
                    c.source.value_or(
                        Reply::text(200, source_tarball({{"tool-1.0/README", "tool\n"}}), "application/gzip")));
        registry.clear_requests();
        RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
        EXPECT_EQ(r.status, 1);
        std::string error = envelope_after_progress(r.err)["data"]["error"].get<std::string>();
        // Only the beginning is compared, because the message about the output not found goes on
        // with a path that differs from run to run.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // Whatever the point of failure, no digest is posted.
        EXPECT_TRUE(registry.requests_to("POST", "/api/packages/team/tool/1.0.0/vouch-build").empty());
        if (c.writes_nothing) {
            EXPECT_TRUE(fs::is_empty(tmp));
            EXPECT_EQ(registry.requests().size(), 1u) << "only the plan";
        }
    }
    EXPECT_FALSE(fs::exists(tmp / "marker")) << "no step runs after a failed one";
}

// A program the build cannot start fails it with the system's reason under
// the step's words: tar for the source once it is screened, sh for the
// first recipe step once the source is unpacked.
TEST_F(PkgBuild, AProgramThatCannotBeStartedIsToldUnderItsStep) {
    // Tells whether a limit on processes takes effect for the user the build runs as. Linux does
    // not hold root to it, so that way of failing is passed over below when this is false.
    const bool limits_hold = run_as_a_user_of_its_own(env, {env.home()});
    struct Step {
        const char* program;
        const char* after;  // a word of the program run before it
        std::string words;
    };
    // tar runs twice, first to screen the source and then to unpack it. Waiting for a run with
    // --numeric-owner lets the screening pass and breaks the unpacking; waiting for the one with
    // xzf lets both pass and breaks the shell of the first step.
    const std::vector<Step> steps = {
        {"tar", "--numeric-owner", "spawning tar to extract source"},
        {"sh", "xzf", "spawning recipe step: cd tool-1.0 && mkdir -p dist"},
    };
    for (const Step& step : steps)
        for (Unstartable how : kEveryWayToFail) {
            SCOPED_TRACE(fmt::format("{} {}", step.program, described(how)));
            if (how == Unstartable::process_limit && !limits_hold) continue;
            serve_plan(runnable_plan());
            registry.on("GET", "/src/tool-1.0.0.tgz",
                        Reply::text(200, source_tarball({{"tool-1.0/README", "tool\n"}}), "application/gzip"));
            // Set up inside the loop, so that each round chooses its own program to break and its
            // own way to break it.
            ProgramsOnPath programs(env, env.home() / "programs", {"tar", "sh"});
            programs.unstartable_after("tar", step.after, step.program, how);
            RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
            EXPECT_EQ(r.status, 1);
            // The message is the step's words, a colon and the system's reason, so the same
            // failure reads differently for tar and for sh.
            EXPECT_EQ(envelope_after_progress(r.err)["data"]["error"], step.words + ": " + start_error(how)) << r.err;
        }
}

TEST_F(PkgBuild, ARefusedVouchPrintsTheErrorEnvelope) {
    serve_plan(runnable_plan());
    const Json body = {{"error", "boom"}};
    // The source is still served, so the build runs to its end and the vouch is the one thing that
    // fails.
    serve_source_and_vouch(Reply::json(500, body));
    RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    EXPECT_EQ(r.status, 1);
    // Although the artifact was built, no part of a result is printed: the refusal goes to
    // standard error, after the progress lines.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(envelope_after_progress(r.err)["data"], (Json{{"http_status", 500}, {"response", body}}));
}

TEST_F(PkgBuild, AnUnsafeVersionNeverNamesTheWorkDirectory) {
    // Two path separators and two control characters, a tab and a delete: one of each would do for
    // a path, but the rule covers both kinds.
    for (const char* version : {"a/b", "a\\b", "x\ty", "v\x7f"}) {
        SCOPED_TRACE(version);
        Json plan = runnable_plan();
        // The reference has no version, so the manifest supplies the unusual one. The plan's route
        // needs it percent-encoded, or a/b would read as two path segments.
        registry.on("GET", "/api/packages/team/tool/manifest", Reply::json(200, {{"version", version}}));
        registry.on("GET", "/api/packages/team/tool/" + commands::common::percent_encode(version) + "/build-plan", Reply::json(200, plan));
        RunResult r = env.run({"pkg", "build", "team/tool", "--run", "--json"});
        EXPECT_EQ(r.status, 1);
        // The refusal comes before the first progress line, so standard error can be parsed as a
        // whole here, unlike after a build that has started.
        EXPECT_EQ(r.err_json()["data"]["error"], std::string("refusing to build: unsafe version '") + version + "'")
            << r.err;
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

TEST_F(PkgBuild, RecipeStepsNeverSeeTheToken) {
    serve_source_and_vouch();
    // Two variables carry a token, and the source request below is sent with the value of this
    // one. KEEP_ME shows that the rest of the environment still reaches the steps.
    env.set("ORIK_RAVU_TOKEN", "tok-secret-1");
    env.set("ORIKPKG_TOKEN", "tok-secret-2");
    env.set("KEEP_ME", "kept");
    serve_plan([] {
        Json plan = runnable_plan();
        // The step starts in build_dir, so the dump lands in the work directory above it, outside
        // the output, and does not enter the digest.
        plan["recipe"].push_back("env > ../env.txt");
        return plan;
    }());
    RunResult r = env.run({"pkg", "build", "team/tool@1.0.0", "--run", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path build_dir = r.out_json()["data"]["build_dir"].get<std::string>();
    std::string dumped = try_read_file(build_dir.parent_path() / "env.txt").value_or("");
    // If the dump could not be read, the text would be empty and the search for tokens below would
    // succeed without proving anything; finding this variable rules that out.
    EXPECT_NE(dumped.find("KEEP_ME=kept"), std::string::npos);
    // Besides the steps' environment, the command's own output and progress lines must not repeat
    // a token. The common prefix tok-secret covers both values.
    for (const std::string& text : {dumped, r.out, r.err}) {
        EXPECT_EQ(text.find("tok-secret"), std::string::npos);
    }
    // The registry itself still got the token.
    EXPECT_EQ(registry.requests_to("GET", "/src/tool-1.0.0.tgz").at(0).header("authorization"), "Bearer tok-secret-1");
}

}  // namespace
}  // namespace orik::test
