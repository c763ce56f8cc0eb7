// `pkg lint` end to end: the dry run's envelope and hint order, the fixes on
// disk, and the live-page request, against the fake registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include "e2e/pkg/author_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/read_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Each test builds a package directory, runs the command line through `env.run` and compares the
// parsed JSON, the files left on disk and the requests the fake registry recorded. `SetUp` lays a
// README and a hero image, and `clean()` gives a manifest that passes with them, so a test changes
// just the part it is about. A manifest edited in memory takes effect once `write_manifest` puts
// it on disk, which has to come before the run. Runs that exit 0 are read from stdout, failing
// ones from stderr.
const std::string kBrokenSkill = "---\nname: helper\ndescription: Fix PR: adds x\n---\n# Helper\n\nkeep: me\n";
// The same skill after the fix. The description text is unchanged but sits in a folded block,
// where its colon-space is no longer YAML syntax. The body line `keep: me` also has a colon-space
// and stays as it was, since it lies below the frontmatter.
const std::string kFoldedSkill = "---\nname: helper\ndescription: >-\n  Fix PR: adds x\n---\n# Helper\n\nkeep: me\n";
// The path in the text, `docs/live.png`, has to match the `hero_path` in the page answer of the
// live-page test.
const std::string kSoftened =
    "hero is not satisfiable from this directory, but the page already serves its hero (docs/live.png), so the "
    "server accepts this republish. The local declaration is stale: point hero.path at what the page serves, or "
    "ship the file. A NEW page would hard-fail here.";

class PkgLint : public AuthorTest {
protected:
    // A library the lint finds nothing in: a long README with two images and
    // a video, and an undeclared hero image the search finds.
    Json clean() const {
        Json m = valid_manifest();
        // An `app` would also need its scripts and have its SKILL.md files judged, so tests that
        // expect exit 0 depend on this type.
        m["type"] = "library";
        return m;
    }
    void SetUp() override {
        AuthorTest::SetUp();
        // 8 characters of heading, 200 of filler and 34 of media line make 242, above the 200 the
        // length warning asks for.
        pkg.write("README.md", "# Tool\n\n" + std::string(200, 'r') + "\n![a](a.png) ![b](b.png) demo.mp4\n");
        pkg.write("docs/hero.png", "png");
    }
    // Keeps the order of arrival and the target as sent, still percent-encoded. Comparing the
    // whole list therefore also catches a request nobody expected.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : registry.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

TEST_F(PkgLint, CleanPackage) {
    write_manifest(clean());
    RunResult r = env.run({"pkg", "lint", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "ok");
    // The three lists are present even when empty, while `hints` is left out altogether. The outer
    // parentheses are needed because the preprocessor would split the macro argument at commas
    // inside bare braces.
    EXPECT_EQ(out["data"], (Json{{"errors", Json::array()}, {"warnings", Json::array()}, {"fixed", Json::array()}}));
    EXPECT_FALSE(out.contains("hints")) << r.out;
    // The page lookup found nothing (404) and changed nothing.
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pages/tool"});
}

TEST_F(PkgLint, ErrorsLeadAndStaleRangesOnlyWithoutThem) {
    // `^1.0.0` admits versions from 1.0.0 up to but not including 2.0.0, so this answer makes the
    // dependency declared below stale.
    registry.on("GET", "/api/packages/acme/lib/manifest", Reply::json(200, {{"version", "2.0.0"}}));
    pkg.write("README.md", "# Tool\n![a](a.png) ![b](b.png) demo.mp4\n");
    // The README above is 7 + 33 = 40 characters with its final newline. The expected 39 shows
    // that the newline is not counted.
    const std::string short_readme =
        "README.md is only 39 chars; aim for at least 200 with a real description and examples.";
    Json m = clean();
    m["dependencies"] = {{"acme/lib", "^1.0.0"}};

    // A validation problem is a lint error: exit 1, no dependency request.
    m["description"] = "Too short";
    write_manifest(m);
    RunResult r = env.run({"pkg", "lint", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json err = r.err_json();
    EXPECT_EQ(err["status"], "error");
    // A failing lint still reports its warnings, so the short README appears beside the error.
    EXPECT_EQ(err["data"], (Json{{"errors", {"description must be at least 20 characters"}},
                                 {"warnings", {short_readme}},
                                 {"fixed", Json::array()}}));
    // The hints repeat the two lists, errors first, under one code. Only the severity tells them
    // apart.
    EXPECT_EQ(err["hints"], (Json{hint("error", "LINT", "description must be at least 20 characters"),
                                  hint("warn", "LINT", short_readme)}));
    EXPECT_TRUE(registry.requests_to("GET", "/api/packages/acme/lib/manifest").empty());

    // Without errors the stale range follows the warnings.
    m["description"] = clean()["description"];
    // The README is still short, so the warning remains and the run shows where the stale range
    // goes relative to it.
    write_manifest(m);
    r = env.run({"pkg", "lint", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["warnings"], Json{short_readme});
    EXPECT_EQ(codes(out["hints"]), (std::vector<std::string>{"LINT", "STALE_RANGE"}));
    // The recorded requests are not cleared between the two runs, so this 1 is the total for both:
    // none from the failing run, one from this one.
    EXPECT_EQ(registry.requests_to("GET", "/api/packages/acme/lib/manifest").size(), 1u);
}

TEST_F(PkgLint, FixRewritesSkillFiles) {
    write_manifest(clean());
    pkg.write("SKILL.md", kBrokenSkill);
    pkg.write("skills/b/SKILL.md", kBrokenSkill);
    // Has the same colon-space as the broken text, but in quotes, which is valid YAML. The fix
    // must leave it byte for byte and not list it.
    const std::string valid = "---\nname: c\ndescription: \"Fix PR: quoted\"\n---\n";
    pkg.write("skills/c/SKILL.md", valid);
    RunResult r = env.run({"pkg", "lint", "--fix", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["fixed"], (Json{"SKILL.md", "skills/b/SKILL.md"}));
    // One hint covers all rewritten files, with their number and names, rather than one hint per
    // file.
    EXPECT_EQ(out["hints"], Json::array({hint("info", "FRONTMATTER_FIXED",
                                              "rewrote SKILL.md frontmatter in 2 file(s) as `>-` block scalars (text "
                                              "preserved): SKILL.md, skills/b/SKILL.md")}));
    EXPECT_EQ(read_file(pkg / "SKILL.md"), kFoldedSkill);
    EXPECT_EQ(read_file(pkg / "skills/b/SKILL.md"), kFoldedSkill);
    EXPECT_EQ(read_file(pkg / "skills/c/SKILL.md"), valid);

    // Repaired files read as valid: a second run has nothing to do.
    r = env.run({"pkg", "lint", "--fix", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"]["fixed"], Json::array());
    EXPECT_FALSE(r.out_json().contains("hints")) << r.out;

    // Without --fix nothing is written.
    pkg.write("SKILL.md", kBrokenSkill);
    r = env.run({"pkg", "lint", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(pkg / "SKILL.md"), kBrokenSkill);
}

TEST_F(PkgLint, FixBillboardHero) {
    Json m = clean();
    // The older hero shape, with a headline, a subhead and a screenshot instead of a type and a
    // path.
    m["hero"] = {{"headline", "Big news"}, {"subhead", "Small print"}, {"screenshot", "docs/shot.png"}};
    write_manifest(m);
    pkg.write("docs/shot.png", "png");
    RunResult r = env.run({"pkg", "lint", "--fix", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["fixed"],
              Json{"package.json: billboard hero rewritten to the image shape (path: docs/shot.png)"});
    EXPECT_FALSE(out.contains("hints")) << "no FRONTMATTER_FIXED for the hero alone";
    // Only the screenshot's path survives the rewrite; headline and subhead are dropped. The other
    // manifest fields must come back unchanged.
    m["hero"] = {{"type", "image"}, {"path", "docs/shot.png"}};
    // Compares bytes, so the indentation and the final newline count as well as the values.
    EXPECT_EQ(read_file(pkg / "package.json"), dump_pretty(m) + "\n");
}

TEST_F(PkgLint, FixWritesNothingOutsideThePackage) {
    TempDir outside;
    fs::path foreign_skill = outside.write("SKILL.md", kBrokenSkill);
    Json m = clean();
    // A hero that `--fix` would rewrite in a real package.json, as the billboard test shows, so an
    // untouched file here is due to the link.
    m["hero"] = {{"headline", "Big news"}, {"subhead", "Small print"}, {"screenshot", "docs/hero.png"}};
    // Written without a final newline. The fix ends a manifest with one, so even a rewrite that
    // kept every value would show in the comparison below.
    fs::path foreign_manifest = outside.write("package.json", dump_pretty(m));
    // `create_symlink` throws if the name is taken, so this test must not call `write_manifest`
    // first.
    fs::create_symlink(foreign_manifest, pkg / "package.json");
    // The directory is real and just the file in it is a link, so a check of the parent directory
    // alone would not notice that the path leads out.
    fs::create_directories(pkg / "skills/out");
    fs::create_symlink(foreign_skill, pkg / "skills/out/SKILL.md");
    // The control: a real file beside the linked one, which the same run must still repair.
    pkg.write("skills/in/SKILL.md", kBrokenSkill);

    RunResult r = env.run({"pkg", "lint", "--fix", "--json"});
    // Success shows that the linked manifest is still read; the link stops the writing, not the
    // lint.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"]["fixed"], Json{"skills/in/SKILL.md"});
    EXPECT_EQ(read_file(foreign_skill), kBrokenSkill);
    EXPECT_EQ(read_file(foreign_manifest), dump_pretty(m));
    EXPECT_EQ(read_file(pkg / "skills/in/SKILL.md"), kFoldedSkill);
}

// A SKILL.md the fix may not write, as it leads out of the package, is left
// unfixed with the reason, and the lint advises no second --fix for it.
TEST_F(PkgLint, FixSaysWhyALinkOutIsLeftAsItIs) {
    TempDir outside;
    fs::path foreign_skill = outside.write("SKILL.md", kBrokenSkill);
    Json m = clean();
    m["type"] = "app";  // its SKILL.md files are judged
    write_manifest(m);
    fs::create_symlink(foreign_skill, pkg / "SKILL.md");
    RunResult r = env.run({"pkg", "lint", "--fix", "--json"});
    EXPECT_EQ(r.status, 1) << "an app without its scripts has errors besides";
    Json data = r.err_json()["data"];
    EXPECT_EQ(data["fixed"], Json::array());
    // The app manifest may bring warnings of its own, so only those that start with the skill's
    // name are compared.
    Json about_skill = Json::array();
    for (const Json& w : data["warnings"])
        if (w.get<std::string>().starts_with("SKILL.md")) about_skill.push_back(w);
    EXPECT_EQ(about_skill,
              Json::array({"SKILL.md: frontmatter is not strict-valid YAML (likely an unquoted value with a "
                           "colon-space). It parses via fallback, but strict readers can still 0-byte it. `orik-wiki "
                           "pkg lint --fix` cannot rewrite it: SKILL.md leads out of the package through a link, and a "
                           "fix writes only files inside it: make the change in the file it leads to, or put that file "
                           "itself in the package. Write the field as a block scalar (`>-`) by hand."}))
        << r.err;
    EXPECT_EQ(read_file(foreign_skill), kBrokenSkill);
}

// Root in another user's checkout: their link at README.md is not followed,
// and is said to be their link rather than an empty README.
TEST_F(PkgLint, AReadmeLinkOfAnotherUserIsSaidAsOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to lay";
    write_manifest(clean());
    // `SetUp` left a real README here, and a link cannot be laid over an existing name.
    fs::remove(pkg / "README.md");
    // Same text as the README from `SetUp`, which passes the lint, so the link's owner is the one
    // thing left to complain about.
    pkg.write("docs/README.md", "# Tool\n\n" + std::string(200, 'r') + "\n![a](a.png) ![b](b.png) demo.mp4\n");
    // A relative target resolves from the link's own directory, here to `docs/README.md` in the
    // package. The link does not lead out, so the refusal rests on ownership alone.
    fs::create_symlink("docs/README.md", pkg / "README.md");
    // `lchown` changes the link itself. `chown` would follow it and hand over `docs/README.md`
    // instead.
    ASSERT_EQ(::lchown((pkg / "README.md").c_str(), MOUNT_OWNER, MOUNT_OWNER), 0);
    RunResult r = env.run({"pkg", "lint", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["errors"],
              Json::array({"README.md is a link owned by " + user_name(MOUNT_OWNER) +
                           ", and no link of another user's is followed: remove the link, or name a place of your "
                           "own"}))
        << r.err;
}

// The repair of skill files does not wait for a readable manifest: the run fails, yet the
// rewritten SKILL.md stays on disk and no page is looked up.
TEST_F(PkgLint, FixesStayWhenTheManifestIsMissing) {
    pkg.write("SKILL.md", kBrokenSkill);
    RunResult r = env.run({"pkg", "lint", "--fix", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // This failure carries a single `error` string, not the `errors` list of a finished lint. Only
    // the start is compared, as the rest depends on where the package lies.
    EXPECT_TRUE(r.err_json()["data"]["error"].get<std::string>().starts_with("no package.json or page.json in "))
        << r.err;
    EXPECT_EQ(read_file(pkg / "SKILL.md"), kFoldedSkill);
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(PkgLint, PageRequestFromTheManifest) {
    struct Case {
        std::string what;
        Json org, owner, slug;  // null: left out
        std::vector<std::string> requests;
    };
    // A value of the wrong type counts as absent: org 7 falls through to the owner, and slug 5
    // sends no request. The space in `my tool` must arrive as `%20`.
    const std::vector<Case> cases = {
        {"org wins", "acme", "bob", "tool", {"GET /api/pages/acme/tool"}},
        {"owner without org", nullptr, "bob", "tool", {"GET /api/pages/bob/tool"}},
        {"org not a string", 7, "bob", "tool", {"GET /api/pages/bob/tool"}},
        {"neither", nullptr, nullptr, "my tool", {"GET /api/pages/my%20tool"}},
        {"no slug, no request", "acme", nullptr, nullptr, {}},
        {"slug not a string", "acme", nullptr, 5, {}},
    };
    for (const Case& c : cases) {
        Json m = clean();
        // `clean()` already has a slug, which would otherwise remain in the cases meant to have
        // none.
        m.erase("slug");
        if (!c.org.is_null()) m["org"] = c.org;
        if (!c.owner.is_null()) m["owner"] = c.owner;
        if (!c.slug.is_null()) m["slug"] = c.slug;
        write_manifest(m);
        registry.clear_requests();
        RunResult r = env.run({"pkg", "lint", "--json"});
        // A missing or non-string slug fails the lint, whereas org 7 does not.
        EXPECT_EQ(r.status, c.slug.is_string() ? 0 : 1) << c.what << r.err;
        EXPECT_EQ(targets(), c.requests) << c.what;
    }
}

TEST_F(PkgLint, LivePageSoftensTheHeroAndAddsTheLicenceFinding) {
    // Without this file the declared hero cannot be found locally, which is an error unless the
    // live page softens it.
    fs::remove(pkg / "docs/hero.png");
    pkg.write("LICENSE", "MIT");
    Json m = clean();
    m["tags"] = {"tool", "oss"};
    write_manifest(m);
    // `hero_path` sits inside `page`, while `visibility` stands beside it at the top level.
    const Json page = {{"page", {{"hero_path", "docs/live.png"}}}, {"visibility", "private"}};
    const std::string licence =
        "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but the source axis is private. Publish the source so "
        "it matches the tag: `orik-wiki page visibility <ref> --show-source`.";

    registry.on("GET", "/api/pages/tool", Reply::json(200, page));
    RunResult r = env.run({"pkg", "lint", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["errors"], Json::array());
    // The missing hero has moved from errors to warnings, which is why the run exits 0. It comes
    // before the licence finding.
    EXPECT_EQ(out["data"]["warnings"], (Json{kSoftened, licence}));
    EXPECT_EQ(out["hints"], (Json{hint("warn", "LINT", kSoftened), hint("warn", "LINT", licence)}));

    // A page that cannot be had changes nothing: the hero error stands, no licence finding.
    for (Reply reply : {Reply::json(500, page), Reply::json(404, {{"error", "no page"}}), Reply::dropped()}) {
        // Replaces the reply for the same route. The 500 carries the full page body, so a lint
        // that read the body without checking the status would wrongly soften the error.
        registry.on("GET", "/api/pages/tool", reply);
        r = env.run({"pkg", "lint", "--json"});
        EXPECT_EQ(r.status, 1);
        Json err = r.err_json();
        // Stops the test here if the list is empty, before element 0 is read.
        ASSERT_EQ(err["data"]["errors"].size(), 1u) << r.err;
        EXPECT_TRUE(err["data"]["errors"][0].get<std::string>().starts_with("No hero. ")) << r.err;
        EXPECT_EQ(err["data"]["warnings"], Json::array());
    }
}

}  // namespace
}  // namespace orik::test
