// `pkg publish` end to end: the upload form, the version check, refusals and
// the success hints, against the fake registry.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/integrity.hpp"
#include "e2e/pkg/author_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

const char* kToken = "tok-publish-secret-1234";

class PkgPublish : public AuthorTest {
protected:
    void SetUp() override {
        AuthorTest::SetUp();
        // A package the pre-publish lint finds nothing in, unless a test writes its own README.
        pkg.write("README.md", "# Tool\n\n" + std::string(200, 'r') + "\n");
        env.set("ORIK_RAVU_TOKEN", kToken);
    }

    void serve_publish() {
        registry.on("POST", "/api/packages/tool/publish",
                    Reply::json(200, {{"owner", "alice"}, {"url", "/alice/tool"}, {"visibility", "public"}}));
    }

    RecordedRequest upload() const {
        auto posts = registry.requests_to("POST", "/api/packages/tool/publish");
        EXPECT_EQ(posts.size(), 1u);
        return posts.empty() ? RecordedRequest{} : posts.front();
    }

    // A skill package with its scripts, pitch and prompts.
    Json skill_manifest() const {
        Json m = valid_manifest();
        m["type"] = "skill";
        m["scripts"] = {{"install", "./install.sh"}, {"uninstall", "./uninstall.sh"}};
        m["discovery_triggers"] = {"use tool"};
        m["discovery_pitch"] = "When a tool is needed";
        m["sample_prompts"] = {{{"label", "Use"}, {"prompt", "use the tool"}}};
        return m;
    }
    // The files that keep such a skill free of lint findings.
    void write_lint_clean_skill() {
        for (const char* script : {"install.sh", "uninstall.sh"})
            fs::permissions(pkg.write(script, "#!/bin/sh\n"), fs::perms(0755));
        pkg.write("README.md", "# Tool\n\n" + std::string(200, 'r') + "\n![a](a.png) ![b](b.png) demo.mp4\n");
        pkg.write("docs/hero.png", "png");
        pkg.write("SKILL.md", "---\nname: tool\ndescription: Does tool things\n---\n");
    }
    void no_token_anywhere(const RunResult& r) const {
        EXPECT_EQ(r.out.find(kToken), std::string::npos);
        EXPECT_EQ(r.err.find(kToken), std::string::npos);
    }
};

TEST_F(PkgPublish, FormFieldByFieldWithOverrides) {
    serve_publish();
    Json m = valid_manifest();
    m["hero"] = {{"path", "docs/hero.png"}};
    write_manifest(m);
    pkg.write("README.md", "# Tool\n");
    pkg.write("docs/hero.png", "png");
    RunResult r = env.run({"pkg", "publish", "--json", "--version", "2.0.0", "--org", "acme", "--tag", "beta",
                           "--allow-fork", "--allow-secret", "--public", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    no_token_anywhere(r);

    RecordedRequest up = upload();
    ASSERT_EQ(up.parts.size(), 5u);
    std::vector<std::string> names;
    for (const FormPart& p : up.parts) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"manifest", "tarball", "tag", "allow_fork", "allow_secret"}));
    Json sent = Json::parse(up.parts[0].content);
    EXPECT_EQ(sent["version"], "2.0.0");
    EXPECT_EQ(sent["org"], "acme");
    EXPECT_EQ(sent["tag"], "beta");
    EXPECT_EQ(sent["visibility"], "public");
    EXPECT_EQ(up.parts[0].content, sent.dump()) << "compact JSON in the file's key order";
    EXPECT_EQ(up.parts[1].filename, "tool-2.0.0.tgz");
    EXPECT_EQ(up.parts[1].content_type, "application/gzip");
    EXPECT_EQ(up.parts[2].content, "beta");
    EXPECT_EQ(up.parts[3].content, "true");
    EXPECT_EQ(up.parts[4].content, "true");
    // A first publish (no version list) carries the declared hero.
    EXPECT_EQ(members(up.parts[1].content),
              (std::vector<std::string>{"./README.md", "./docs/hero.png", "./package.json"}));

    Json out = r.out_json();
    EXPECT_EQ(out["data"], (Json{{"published", "alice/tool"},
                                 {"version", "2.0.0"},
                                 {"sha256", core::integrity::sha256_bytes(up.parts[1].content)},
                                 {"visibility", "public"},
                                 {"url", "/alice/tool"},
                                 {"install", nullptr}}));
    // The org named, the page and version lookups use it; the file on disk is untouched.
    EXPECT_EQ(registry.requests_to("GET", "/api/pages/acme/tool").size(), 1u);
    auto versions = registry.requests_to("GET", "/api/packages/tool/versions");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].target, "/api/packages/tool/versions?org=acme");
    EXPECT_EQ(Json::parse(read_file(pkg / "package.json"))["version"], "1.0.0");
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{}) << "the temporary tarball is removed";
    EXPECT_EQ(up.header("authorization"), std::string("Bearer ") + kToken);
}

TEST_F(PkgPublish, MinimalFormAndALaterPublishLeavesTheHeroOut) {
    serve_publish();
    Json m = valid_manifest();
    m["hero"] = {{"path", "docs/hero.png"}};
    write_manifest(m);
    pkg.write("docs/hero.png", std::string(1536, 'p'));
    registry.on("GET", "/api/packages/tool/versions", Reply::json(200, {{"versions", {{{"version", "0.9.0"}}}}}));
    RunResult r = env.run({"pkg", "publish", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    RecordedRequest up = upload();
    ASSERT_EQ(up.parts.size(), 2u);
    EXPECT_EQ(members(up.parts[1].content), (std::vector<std::string>{"./README.md", "./package.json"}));
    EXPECT_EQ(registry.requests_to("GET", "/api/packages/tool/versions")[0].target, "/api/packages/tool/versions");
    Json hints = r.out_json()["hints"];
    ASSERT_EQ(hints[0]["code"], "MEDIA_EXCLUDED");
    EXPECT_EQ(hints[0], hint("info", "MEDIA_EXCLUDED",
                             "kept 1 page-asset media file(s) (2 KB) out of the tarball: docs/hero.png",
                             "hero/screenshots/videos are page assets served from the page, not install payload; "
                             "pass --include-media if a package genuinely needs one at runtime"));
    EXPECT_EQ(codes(hints), (std::vector<std::string>{"MEDIA_EXCLUDED", "PUBLISH_LAYERS"}))
        << "no ownership hint after the first publish";
}

TEST_F(PkgPublish, SuccessHintsInOrder) {
    serve_publish();
    Json m = skill_manifest();
    m["dependencies"] = {{"acme/lib", " ^1.2.0 "}, {"acme/any", "*"}, {"acme/latest", "latest"}};
    m["assets"] = Json::array({{{"file", "tool-linux"}}});
    write_manifest(m);
    // Lint-clean, so the hints below are the publish step's own.
    write_lint_clean_skill();
    pkg.write("dev-skills/d/SKILL.md", "dev");
    pkg.write("demo.mp4", "v");
    registry.on("GET", "/api/packages/acme/lib/manifest", Reply::json(200, {{"version", "2.0.1"}}));
    registry.on("POST", "/api/packages/tool/publish",
                Reply::json(201, {{"owner", "alice"},
                                  {"url", "https://wiki.example/alice/tool/"},
                                  {"hints",
                                   {{{"code", "SKILL_LAYOUT"}, {"level", "info"}, {"message", "server layout"}},
                                    {{"code", "REGISTRY_NOTE"}, {"level", "info"}, {"message", "from the registry"}}}}}));
    stub("prose-lint",
         "case \"$2\" in\n"
         "  */README.md) echo '{\"data\":{\"counts\":{\"error\":2,\"warn\":1,\"info\":0}}}' ;;\n"
         "  *) echo '{\"data\":{\"counts\":{\"error\":1,\"warn\":1.5,\"info\":3}}}' ;;\n"
         "esac\n");

    RunResult r = env.run({"pkg", "publish", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json hints = r.out_json()["hints"];
    EXPECT_EQ(codes(hints),
              (std::vector<std::string>{"REGISTRY_NOTE", "MEDIA_EXCLUDED", "STALE_RANGE", "OWNERSHIP_CONTEXT",
                                        "APP_SKILL_LOCATION", "RELEASE_ASSETS_NOT_UPLOADED", "PUBLISH_LAYERS",
                                        "DISCOVER_TAB", "SKILL_LAYOUT", "PROSE_STYLE", "PROSE_STYLE"}));
    EXPECT_EQ(hints[2], hint("warn", "STALE_RANGE",
                             "dependencies[acme/lib] = ^1.2.0 excludes its current latest 2.0.1 -- one stale range "
                             "like this stalls every container's update sweep on a dependency conflict",
                             "widen or bump the range (e.g. ^2.0.1) before this publish becomes the fleet's problem"));
    EXPECT_EQ(hints[5], with_cmd(hint("info", "RELEASE_ASSETS_NOT_UPLOADED",
                                      "this manifest declares release assets, but this build does not auto-upload "
                                      "them on publish"),
                                 "orik-wiki release upload alice/tool 1.0.0 <file> --platform <p>"));
    EXPECT_EQ(hints[7], hint("info", "DISCOVER_TAB",
                             "verify discovery ranking: the Discover tab self-tests each sample_prompt against live "
                             "search (rank + competitors). Open https://wiki.example/alice/tool/discover"));
    EXPECT_EQ(hints[8]["data"], (Json{{"user", 1}, {"dev", 1}, {"publish", 0}}));
    EXPECT_EQ(hints[9], with_cmd(hint("warn", "PROSE_STYLE",
                                      "README.md: 2 em-dashes, 1 AI-tell. This reads AI-written; rewrite per the "
                                      "prose-style skill (no em-dashes, no AI-tells). See line:col with the command "
                                      "below."),
                                 "prose-lint README.md"));
    EXPECT_EQ(hints[10]["message"].get<std::string>().substr(0, 31), "SKILL.md: 1 em-dash, 3 filler. ");
    // Only the dependency with a real range was looked up.
    for (const RecordedRequest& req : registry.requests())
        EXPECT_TRUE(req.path != "/api/packages/acme/any/manifest" && req.path != "/api/packages/acme/latest/manifest");

    // Human mode: the data on standard output, the same hints as lines on standard error.
    RunResult human = env.run({"pkg", "publish"});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_EQ(Json::parse(human.out)["published"], "alice/tool");
    std::size_t at = 0;
    for (const std::string& code : codes(hints)) {
        at = human.err.find("[" + code + "]", at);
        ASSERT_NE(at, std::string::npos) << code << "\n" << human.err;
    }
    no_token_anywhere(human);
}

TEST_F(PkgPublish, ASkillTierErrorStopsThePublish) {
    serve_publish();
    Json m = skill_manifest();
    write_manifest(m);
    write_lint_clean_skill();
    pkg.write("skills/runner/SKILL.md", "---\nname: runner\ndescription: Use to run the test suite\n---\n");
    const std::string tier =
        "skills/runner reads like a DEV skill (its description mentions \"test suite\"), but skills/ SHIPS in the "
        "install tarball to every user. Move it to dev-skills/ (it stays on the page as source but never installs). "
        "If it really is a user skill, confirm it by adding \"runner\" to `confirmed_user_skills` in package.json "
        "(or publish with --skip-lint).";

    RunResult r = env.run({"pkg", "publish", "--json"});
    EXPECT_EQ(r.status, 1);
    Json err = r.err_json();
    EXPECT_EQ(err["data"], (Json{{"stage", "lint"}, {"errors", {tier}}})) << r.err;
    EXPECT_EQ(codes(err["hints"]), (std::vector<std::string>{"LINT", "SKIP_LINT"}));
    EXPECT_TRUE(registry.requests_to("POST", "/api/packages/tool/publish").empty());

    // Confirming the skill as a user skill lets it through.
    m["confirmed_user_skills"] = {"runner"};
    write_manifest(m);
    r = env.run({"pkg", "publish", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(registry.requests_to("POST", "/api/packages/tool/publish").size(), 1u);
}

TEST_F(PkgPublish, WithoutProseLintThereAreNoProseHints) {
    serve_publish();
    write_manifest(valid_manifest());
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    RunResult r = env.run({"pkg", "publish", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(codes(r.out_json()["hints"]), (std::vector<std::string>{"OWNERSHIP_CONTEXT", "PUBLISH_LAYERS"}));
}

TEST_F(PkgPublish, RefusalsBeforeAnyRequest) {
    struct Case {
        std::string name;
        bool token;
        std::optional<Json> manifest;
        std::vector<std::string> args;
        std::string error;  // the top-level message, or "" for an envelope
        Json data;
        std::vector<std::string> hint_codes;
    };
    Json invalid = valid_manifest();
    invalid.erase("slug");
    const std::vector<Case> cases = {
        {"no token", false, valid_manifest(), {},
         "not authenticated: inside an Orik container the token is read from /var/run/orik/api-key automatically; "
         "otherwise run `orik-wiki auth token --set <TOKEN>`", nullptr, {}},
        {"no manifest", true, std::nullopt, {"--private", "--public"}, "no package.json or page.json in", nullptr, {}},
        {"private and public", true, invalid, {"--private", "--public"},
         "--private and --public are mutually exclusive", nullptr, {}},
        {"validation", true, invalid, {}, "", {{"stage", "validate"}}, {"VALIDATION"}},
    };
    for (const Case& c : cases) {
        fs::remove(pkg / "package.json");
        if (c.manifest) write_manifest(*c.manifest);
        if (c.token) env.set("ORIK_RAVU_TOKEN", kToken);
        else env.unset("ORIK_RAVU_TOKEN");
        std::vector<std::string> args = {"pkg", "publish", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << c.name;
        Json err = r.err_json();
        if (!c.error.empty()) {
            EXPECT_TRUE(err["data"]["error"].get<std::string>().starts_with(c.error)) << c.name << ": " << r.err;
        } else {
            EXPECT_EQ(err["data"], c.data) << c.name;
            EXPECT_EQ(codes(err["hints"]), c.hint_codes) << c.name;
            EXPECT_EQ(err["hints"][0]["message"], "slug is required");
        }
        EXPECT_TRUE(registry.requests().empty()) << c.name;
    }
}

TEST_F(PkgPublish, VersionCheckPerPlatform) {
    serve_publish();
    struct Case {
        std::string name;
        Json manifest_platform;  // null: no "platform"
        Json versions;           // the registry's list, or null for a 404
        bool refused;
        std::string refused_platform = "";
    };
    Json linux_130 = {{{"version", "1.3.0"}, {"platform", "LINUX"}}};
    const std::vector<Case> cases = {
        {"upper-case entry blocks", "linux", linux_130, true, "linux"},
        {"other platform never blocks", "windows", linux_130, false},
        {"no platform on either side is any", nullptr, {{{"version", "1.3.0"}}}, true, "any"},
        {"Any matches any", "Any", {{{"version", "1.3.0"}, {"platform", "aNy"}}}, true, "any"},
        {"newest of several", "linux",
         {{{"version", "1.1.0"}, {"platform", "linux"}}, {{"version", 7}, {"platform", "linux"}},
          {{"version", "1.3.0"}, {"platform", "linux"}}, {{"version", "1.0.0"}, {"platform", "linux"}}},
         true, "linux"},
        {"equal passes", "linux", {{{"version", "1.2.0"}, {"platform", "linux"}}}, false},
        {"older passes", "linux", {{{"version", "1.1.9"}, {"platform", "linux"}}}, false},
        {"404 means no check", "linux", nullptr, false},
        {"empty list means no check", "linux", Json::array(), false},
    };
    for (const Case& c : cases) {
        Json m = valid_manifest();
        m["version"] = "1.2.0";
        if (!c.manifest_platform.is_null()) m["platform"] = c.manifest_platform;
        write_manifest(m);
        registry.on("GET", "/api/packages/tool/versions",
                    c.versions.is_null() ? Reply::json(404, {{"error", "not found"}})
                                         : Reply::json(200, {{"versions", c.versions}}));
        registry.clear_requests();
        RunResult r = env.run({"pkg", "publish", "--json"});
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err_json()["data"]["error"],
                      fmt::format("refusing to publish tool@1.2.0 ({0}): newer {0} version 1.3.0 is already "
                                  "published. Use `orik-wiki pkg version <bump>` to pick a newer version.",
                                  c.refused_platform))
                << c.name;
            EXPECT_TRUE(registry.requests_to("POST", "/api/packages/tool/publish").empty()) << c.name;
        } else {
            EXPECT_EQ(r.status, 0) << c.name << r.err;
        }
    }
}

TEST_F(PkgPublish, UploadRefusedAndHeroRejected) {
    struct Case {
        std::string name;
        bool manifest_hero;
        Json body;
        bool hero_rejected;
    };
    const std::vector<Case> cases = {
        {"error text names the hero", true, {{"error", "a hero is required"}}, true},
        {"errors array names the hero", true, {{"errors", {7, "bad hero shape"}}}, true},
        {"registry sent its own hints", true,
         {{"error", "a hero is required"}, {"hints", {{{"code", "X"}, {"level", "info"}, {"message", "m"}}}}}, false},
        {"manifest without hero", false, {{"error", "a hero is required"}}, false},
        {"capital Hero does not count", true, {{"error", "Hero missing"}}, false},
    };
    for (const Case& c : cases) {
        Json m = valid_manifest();
        if (c.manifest_hero) m["hero"] = nullptr;
        write_manifest(m);
        registry.on("POST", "/api/packages/tool/publish", Reply::json(422, c.body));
        RunResult r = env.run({"pkg", "publish", "--json"});
        EXPECT_EQ(r.status, 1) << c.name;
        Json err = r.err_json();
        EXPECT_EQ(err["data"], (Json{{"http_status", 422}, {"response", c.body}})) << c.name;
        std::vector<std::string> got = codes(err["hints"]);
        bool has = !got.empty() && got.back() == "HERO_REJECTED";
        EXPECT_EQ(has, c.hero_rejected) << c.name;
        // The body's own hints stay in "response" and never become hints here.
        EXPECT_EQ(std::count(got.begin(), got.end(), "X"), 0) << c.name;
    }
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
}

TEST_F(PkgPublish, PublishedReferenceFromTheAnswer) {
    struct Case {
        Json body;
        std::vector<std::string> args;
        std::string published;
    };
    const std::vector<Case> cases = {
        {{{"owner", "alice"}, {"name", "bob/tool"}}, {}, "alice/tool"},
        {{{"name", "bob/tool"}}, {}, "bob/tool"},
        {{{"name", "tool"}, {"url", "//carol/tool/"}}, {}, "carol/tool"},
        {{{"url", "/tool"}}, {}, "tool"},
        {{{"url", "/tool"}}, {"--org", "acme"}, "acme/tool"},
        {{{"owner", 5}}, {}, "tool"},
    };
    write_manifest(valid_manifest());
    for (const Case& c : cases) {
        registry.on("POST", "/api/packages/tool/publish", Reply::json(200, c.body));
        std::vector<std::string> args = {"pkg", "publish", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"]["published"], c.published) << c.body.dump();
        Json hints = r.out_json()["hints"];
        bool ownership = false;
        for (const Json& h : hints) ownership |= h["code"] == "OWNERSHIP_CONTEXT";
        EXPECT_EQ(ownership, c.published.find('/') != std::string::npos && c.args.empty()) << c.body.dump();
    }
}

TEST_F(PkgPublish, AnEmptyTarballIsNeverUploaded) {
    write_manifest(valid_manifest());
    stub("tar", ": > \"$2\"\n");
    RunResult r = env.run({"pkg", "publish", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "refusing to publish: the built tarball is empty. Check your files list / .orikignore.");
    EXPECT_TRUE(registry.requests_to("POST", "/api/packages/tool/publish").empty());
    EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
}

// An answer to the upload that never ends stops at the JSON cap.
TEST_F(PkgPublish, AnAnswerThatNeverEndsStopsAtTheCap) {
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    write_manifest(valid_manifest());
    registry.on("POST", "/api/packages/tool/publish", Reply::endless_body());
    RunResult r = env.run({"pkg", "publish", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "reading response from " + registry.url() +
                                                 "/api/packages/tool/publish: the answer passed the 64 KiB cap for "
                                                 "JSON answers");
    no_token_anywhere(r);
}

}  // namespace
}  // namespace orik::test
