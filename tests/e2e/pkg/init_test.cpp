// `pkg init` end to end: the files of each type and archetype byte for byte,
// their modes under a strict umask, the refusals, and writes that never
// leave the scaffold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e/pkg/author_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// The exact package.json expected when only a slug is given, so it also fixes the defaults: type
// app, version 0.1.0 and the tag cli. The title comes from the slug, and "usb" becomes "USB"
// rather than "Usb". The comparison is on text, so key order, two-space indentation and the final
// newline after the closing brace all count.
const char* kAppManifest = R"({
  "slug": "my-usb-tool",
  "title": "My USB Tool",
  "type": "app",
  "version": "0.1.0",
  "description": "Describe my-usb-tool: what it does, who it is for, and how to use it.",
  "tags": [
    "cli"
  ],
  "dependencies": {},
  "discovery_triggers": [
    "use my-usb-tool",
    "replace with a few short everyday phrasings a user would actually say"
  ],
  "discovery_pitch": "One line: when should an agent reach for my-usb-tool?",
  "sample_prompts": [
    {
      "label": "Example",
      "prompt": "a real user utterance that should surface my-usb-tool"
    }
  ],
  "metadata": {
    "activate": {
      "kind": "bridge",
      "skill": "my-usb-tool",
      "requires": [],
      "verbPrefixes": []
    }
  },
  "scripts": {
    "install": "./install.sh",
    "uninstall": "./uninstall.sh"
  },
  "hero": {
    "path": "docs/hero.png"
  }
}
)";

// The heading takes the title while the prose takes the slug, so the two substitutions can be told
// apart.
const char* kAppReadme =
    "# My USB Tool\n\nmy-usb-tool is a new app on the Orik wiki. Replace this with a real description of what it "
    "does, who it is for, and how to use it. Add at least two screenshots of it in action, and add the hero image "
    "described in docs/HERO.md.\n\n## Usage\n\nDescribe how to install and use my-usb-tool here.\n";

// Holds neither slug nor title, which lets the directory link test compare the same text for a
// component named kit.
const char* kHeroBrief =
    "Generate `hero.png` for this folder in Vista Forge. It is the page-header image, reused on the homepage and "
    "the screensaver; the page overlays live stats on its lower third, so the image carries the title and artwork "
    "only.\n\nNew app/skill heroes MUST come from Vista Forge (the server rejects anything else with "
    "VISTA_FORGE_REQUIRED; Vista Forge stamps provenance into the PNG and exports at 2000x1250):\n\n1. `orik-wiki "
    "pkg install orik/vista-forge`\n2. start it (`vista-forge`, port 8846) and open the webview so the human sees "
    "it\n3. pose the hero (the UI, or POST /state), then Generate\n4. copy `generated/latest.png` here as "
    "`docs/hero.png`\n";

const char* kInstall =
    "#!/bin/sh\nset -e\n\n# Symlink your install targets back into the module dir so edits\n# propagate and "
    "reinstalls do not clobber, e.g.:\n#   ln -sfn \"$PWD/bin/run\" \"$HOME/.local/bin/run\"\necho \"installed\"\n";
const char* kUninstall =
    "#!/bin/sh\nset -e\n\n# Undo what install.sh did (remove the symlinks you created).\necho \"uninstalled\"\n";

// The front matter name takes the slug and the heading below it takes the title.
const char* kSkill =
    "---\nname: my-usb-tool\ndescription: When to invoke this skill (Claude reads this to decide). Replace me.\n---\n"
    "\n# My USB Tool\n\nWhat this skill does and how to use it.\n";

// The child inherits the file-creation mask of the test process.
class StrictUmask {
public:
    // umask returns the mask it replaces, so one call both sets the strict value and saves the old
    // one. Under 077 a file created with mode 0666 ends up 0600, and one created with 0755 ends up
    // 0700.
    StrictUmask() : old_(::umask(077)) {}
    // The mask belongs to the whole process, so it is put back even when a failed ASSERT returns
    // early from the test; later tests would otherwise inherit it.
    ~StrictUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Keeps the nine read, write and execute bits and drops set-id and sticky bits. The path is
// followed if it is a link.
unsigned mode_of(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

// Returns the keys in the order the object yields them. Callers compare the result with lists that
// are not alphabetical, so the check depends on Json keeping the order of the parsed file.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

class PkgInit : public AuthorTest {
protected:
    // Takes the arguments by value so it can add the command in front and --json at the end.
    // Because the flag goes last, a "--" among the arguments would turn it into a positional; such
    // a test has to call env.run itself.
    RunResult init(std::vector<std::string> args) const {
        args.insert(args.begin(), {"pkg", "init"});
        args.push_back("--json");
        return env.run(args);
    }
};

TEST_F(PkgInit, AnAppByteForByte) {
    // Must be in place before init starts the child process, and stays until the test ends.
    StrictUmask umask;
    RunResult r = init({"my-usb-tool"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path dir = pkg / "my-usb-tool";
    EXPECT_EQ(read_file(dir / "package.json"), kAppManifest);
    EXPECT_EQ(read_file(dir / "README.md"), kAppReadme);
    EXPECT_EQ(read_file(dir / "docs/HERO.md"), kHeroBrief);
    EXPECT_EQ(read_file(dir / "install.sh"), kInstall);
    EXPECT_EQ(read_file(dir / "uninstall.sh"), kUninstall);
    EXPECT_EQ(read_file(dir / "SKILL.md"), kSkill);
    // Under mask 077 a mode given only at creation would leave 0700, so 0755 shows that the
    // scripts get their permissions set explicitly. The manifest gets no such treatment and keeps
    // 0666 less the mask, which is 0600.
    EXPECT_EQ(mode_of(dir / "install.sh"), 0755u);
    EXPECT_EQ(mode_of(dir / "uninstall.sh"), 0755u);
    EXPECT_EQ(mode_of(dir / "package.json"), 0600u);

    Json out = r.out_json();
    // Comparing serialized text fixes the exact form of the data. A missing archetype is reported
    // as null rather than left out, and the created path is the full one, unlike the relative path
    // in the hint.
    EXPECT_EQ(out["data"].dump(), Json({{"created", dir.string()},
                                        {"slug", "my-usb-tool"},
                                        {"type", "app"},
                                        {"archetype", nullptr},
                                        {"files",
                                         {"package.json", "README.md", "docs/HERO.md", "install.sh", "uninstall.sh",
                                          "SKILL.md"}}})
                                      .dump());
    // Equality with a one-element array also proves that a plain app gets no further hint.
    EXPECT_EQ(out["hints"], Json::array({with_cmd(
                                hint("info", "NEXT_STEP", "scaffolded app 'my-usb-tool' in ./my-usb-tool/",
                                     "generate docs/hero.png in Vista Forge (see docs/HERO.md; new app/skill heroes "
                                     "must carry its provenance stamp), fill in the README and description, then "
                                     "lint"),
                                "cd my-usb-tool && orik-wiki pkg lint")}));
}

// Runs each type and archetype combination through one set of checks on the manifest, the reported
// files and the hint codes.
TEST_F(PkgInit, TypesAndArchetypes) {
    struct Case {
        std::vector<std::string> args;  // after the slug
        std::string type;
        std::string tag;
        std::vector<std::string> manifest_keys;
        std::vector<std::string> files;
        std::vector<std::string> hint_codes;
        // Rows that leave this out expect a JSON null in the output.
        Json archetype = nullptr;
    };
    // These seven keys open each manifest in this order; the rows add only what follows them.
    const std::vector<std::string> common = {"slug", "title", "type", "version", "description", "tags", "dependencies"};
    // Copies the common list on each call, so one row's extra keys do not leak into the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> k = common;
        k.insert(k.end(), extra.begin(), extra.end());
        return k;
    };
    // Apps and skills get the scripts and SKILL.md; components and bootstraps get only the three
    // files below.
    const std::vector<std::string> six = {"package.json", "README.md", "docs/HERO.md", "install.sh", "uninstall.sh",
                                          "SKILL.md"};
    const std::vector<std::string> three = {"package.json", "README.md", "docs/HERO.md"};
    // The skillpack archetype settles the type as skill whatever --type says, so even "bogus"
    // passes there. Family and page start from app, and family with --type component keeps
    // component. Only the app rows expect metadata, and the family key comes just before hero.
    const std::vector<Case> cases = {
        {{"--type", "skill"}, "skill", "skill",
         with({"discovery_triggers", "discovery_pitch", "sample_prompts", "scripts", "hero"}), six,
         {"NEXT_STEP", "APP_SKILL_LOCATION"}},
        {{"--type", "component"}, "component", "hardware", with({"hero"}), three, {"NEXT_STEP"}},
        {{"--type", "bootstrap"}, "bootstrap", "meta", with({"hero"}), three, {"NEXT_STEP"}},
        {{"--archetype", "skillpack", "--type", "component"}, "skill", "skill",
         with({"discovery_triggers", "discovery_pitch", "sample_prompts", "scripts", "hero"}), six,
         {"NEXT_STEP", "APP_SKILL_LOCATION"}, "skillpack"},
        {{"--archetype", "skillpack", "--type", "bogus"}, "skill", "skill",
         with({"discovery_triggers", "discovery_pitch", "sample_prompts", "scripts", "hero"}), six,
         {"NEXT_STEP", "APP_SKILL_LOCATION"}, "skillpack"},
        {{"--archetype", "family"}, "app", "cli",
         with({"discovery_triggers", "discovery_pitch", "sample_prompts", "metadata", "scripts", "family", "hero"}), six,
         {"NEXT_STEP", "FAMILY_WIRING_PENDING"}, "family"},
        {{"--archetype", "family", "--type", "component"}, "component", "hardware", with({"family", "hero"}), three,
         {"NEXT_STEP", "FAMILY_WIRING_PENDING"}, "family"},
        {{"--archetype", "page"}, "app", "cli",
         with({"discovery_triggers", "discovery_pitch", "sample_prompts", "metadata", "scripts", "hero"}), six,
         {"NEXT_STEP"}, "page"},
    };
    // Numbers the slugs from pkg-0 to pkg-7, giving each row a fresh directory so that none meets
    // the files of an earlier one.
    int n = 0;
    for (const Case& c : cases) {
        std::string slug = "pkg-" + std::to_string(n++);
        std::vector<std::string> args = {slug};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = init(args);
        ASSERT_EQ(r.status, 0) << slug << r.err;
        Json manifest = Json::parse(read_file(pkg / slug / "package.json"));
        EXPECT_EQ(keys(manifest), c.manifest_keys) << slug;
        EXPECT_EQ(manifest["type"], c.type) << slug;
        EXPECT_EQ(manifest["tags"], Json::array({c.tag})) << slug;
        // Whether the key should be present is already settled by the key list above; this looks
        // only at its content, an empty member list.
        if (manifest.contains("family")) {
            EXPECT_EQ(manifest["family"], (Json{{"members", Json::array()}}));
        }
        Json out = r.out_json();
        EXPECT_EQ(out["data"]["files"], Json(c.files)) << slug;
        EXPECT_EQ(out["data"]["archetype"], c.archetype) << slug;
        EXPECT_EQ(codes(out["hints"]), c.hint_codes) << slug;
        // Compares the disk with the list: a regular file that was written but not reported fails
        // here. Directories such as docs are skipped because the list names files only, and paths
        // are made relative to match its form.
        for (const auto& e : fs::recursive_directory_iterator(pkg / slug)) {
            if (!e.is_regular_file()) continue;
            std::string rel = fs::relative(e.path(), pkg / slug).string();
            EXPECT_NE(std::find(c.files.begin(), c.files.end(), rel), c.files.end()) << slug << " " << rel;
        }
    }
    // Index 1 because NEXT_STEP comes first for a skill. The slug appears twice in the message,
    // once quoted and once inside the suggested path.
    Json skill_hint = init({"solo", "--type", "skill"}).out_json()["hints"][1];
    EXPECT_EQ(skill_hint, hint("info", "APP_SKILL_LOCATION",
                               "'solo' is a STANDALONE skill package (its own wiki page). If you actually want a "
                               "skill FOR an app you're building, do NOT make a separate package -- put it in that "
                               "app's repo as skills/solo/SKILL.md and it ships with the app. Standalone skill "
                               "packages are only for reusable, cross-app skills (e.g. orik/google).",
                               "app skill -> move it into <app>/skills/<name>/SKILL.md and delete this package; "
                               "reusable cross-app skill -> keep this"));
}

// Also fixes the order of the checks through rows with several mistakes: slug first, then
// archetype, then type. "My-Tool" with archetype "Family" reports the slug, while "x" with
// "Family" and "bogus" reports the archetype. Option values are case-sensitive, so "App" is
// refused like "widget".
TEST_F(PkgInit, RefusedBeforeTheDiskIsTouched) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"My-Tool"}, "slug must be lowercase kebab-case (a-z, 0-9, -): got 'My-Tool'"},
        {{"my_tool"}, "slug must be lowercase kebab-case (a-z, 0-9, -): got 'my_tool'"},
        {{"my.tool"}, "slug must be lowercase kebab-case (a-z, 0-9, -): got 'my.tool'"},
        {{""}, "slug must be lowercase kebab-case (a-z, 0-9, -): got ''"},
        {{"../x"}, "slug must be lowercase kebab-case (a-z, 0-9, -): got '../x'"},
        {{"My-Tool", "--archetype", "Family"}, "slug must be lowercase kebab-case (a-z, 0-9, -): got 'My-Tool'"},
        {{"x", "--archetype", "Family", "--type", "bogus"}, "unknown --archetype 'Family'. Use page | skillpack | family."},
        {{"x", "--type", "App"}, "--type must be one of: app, skill, component, bootstrap (got 'App')"},
        {{"x", "--type", "widget"}, "--type must be one of: app, skill, component, bootstrap (got 'widget')"},
    };
    for (const Case& c : cases) {
        RunResult r = init(c.args);
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.err_json()["data"]["error"], c.error);
    }
    // Looked at once after all the rows, so a directory left behind by any refusal would show.
    EXPECT_TRUE(fs::is_empty(pkg.path()));
}

// The slug rule limits the characters, not their arrangement: a lone dash, a leading digit and a
// trailing dash all pass.
TEST_F(PkgInit, SlugsOfDashesAndDigitsAreAccepted) {
    for (const char* slug : {"-", "3d-"}) {
        RunResult r = init({slug, "--type", "component"});
        EXPECT_EQ(r.status, 0) << slug << r.err;
        EXPECT_TRUE(fs::exists(pkg / slug / "package.json")) << slug;
    }
    // A slug starting with two dashes would read as an option, so it follows "--" and the options
    // have to come before it.
    RunResult dashes = env.run({"pkg", "init", "--json", "--type", "component", "--", "--x"});
    EXPECT_EQ(dashes.status, 0) << dashes.err;
    EXPECT_TRUE(fs::exists(pkg / "--x" / "package.json"));
}

// An empty --title counts as a title and is written as such, with no fallback to the one made from
// the slug.
TEST_F(PkgInit, TitlesAsPassedOrFromTheSlug) {
    ASSERT_EQ(init({"my-usb-tool", "--type", "skill", "--title", ""}).status, 0);
    fs::path dir = pkg / "my-usb-tool";
    EXPECT_EQ(Json::parse(read_file(dir / "package.json"))["title"], "");
    EXPECT_TRUE(read_file(dir / "README.md").starts_with("# \n\n"));
    // Searched for rather than matched at the start, because the front matter comes before the
    // heading.
    EXPECT_NE(read_file(dir / "SKILL.md").find("\n# \n"), std::string::npos);

    // Spaces at the start, quotes, markup characters and a tab at the end show that the title is
    // neither trimmed nor escaped in the README, and that it survives JSON escaping in the
    // manifest.
    std::string odd = "  \"Quoted\" & <b>{x}</b>\t";
    ASSERT_EQ(init({"odd", "--type", "component", "--title", odd}).status, 0);
    EXPECT_EQ(Json::parse(read_file(pkg / "odd" / "package.json"))["title"], odd);
    EXPECT_TRUE(read_file(pkg / "odd" / "README.md").starts_with("# " + odd + "\n"));
}

TEST_F(PkgInit, ExistingTargets) {
    // An empty directory counts as free, so --force is not needed.
    fs::create_directory(pkg / "empty");
    EXPECT_EQ(init({"empty", "--type", "component"}).status, 0);

    pkg.write("full/keep.txt", "mine");
    pkg.write("full/README.md", "old readme");
    RunResult refused = init({"full", "--type", "component"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err_json()["data"]["error"],
              (pkg / "full").string() + " already exists and is not empty. Re-run with --force to scaffold into it.");
    // The refusal has to come before the first write, or the old README would already be gone.
    EXPECT_EQ(read_file(pkg / "full/README.md"), "old readme");
    // Forcing replaces files whose names the scaffold uses and leaves the others: README.md is
    // rewritten with the title "Full", while keep.txt keeps its content.
    ASSERT_EQ(init({"full", "--type", "component", "--force"}).status, 0);
    EXPECT_EQ(read_file(pkg / "full/keep.txt"), "mine");
    EXPECT_TRUE(read_file(pkg / "full/README.md").starts_with("# Full\n"));

    // A regular file where the directory should go is an error, and its content must survive.
    pkg.write("plain", "a regular file");
    RunResult file = init({"plain", "--type", "component"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(read_file(pkg / "plain"), "a regular file");
}

// Writing through the link would overwrite a file outside the package, so the link itself has to
// give way to a new regular file.
TEST_F(PkgInit, ALinkedFileInTheTargetIsReplacedNotFollowed) {
    TempDir outside;
    fs::path victim = outside.write("victim.json", "outside the scaffold");
    fs::create_directory(pkg / "tool");
    fs::create_symlink(victim, pkg / "tool" / "package.json");
    ASSERT_EQ(init({"tool", "--type", "component", "--force"}).status, 0);
    EXPECT_EQ(read_file(victim), "outside the scaffold");
    // Looks at the entry itself rather than its target; reading the manifest alone could not tell
    // a link from a regular file.
    EXPECT_FALSE(fs::is_symlink(pkg / "tool" / "package.json"));
    EXPECT_EQ(Json::parse(read_file(pkg / "tool" / "package.json"))["slug"], "tool");
}

TEST_F(PkgInit, ADirectoryLinkIsFollowedOnlyWhileItStaysInTheScaffold) {
    TempDir outside;
    fs::create_directory(pkg / "tool");
    // The link takes the place of the docs directory, so docs/HERO.md would land in the other
    // temporary directory.
    fs::create_symlink(outside.path(), pkg / "tool" / "docs");
    RunResult r = init({"tool", "--type", "component", "--force"});
    EXPECT_EQ(r.status, 1);
    // The error names the file that was not written, the path component that leads out and the
    // directory it leaves.
    EXPECT_EQ(r.err_json()["data"]["error"], "not writing " + (pkg / "tool/docs/HERO.md").string() +
                                                 ": docs leads outside " + (pkg / "tool").string());
    EXPECT_TRUE(fs::is_empty(outside.path()));

    fs::create_directories(pkg / "kit" / "shared");
    // The relative target resolves from the directory holding the link, which gives kit/shared.
    // That is still inside the scaffold, so the write goes through and HERO.md appears there.
    fs::create_symlink("shared", pkg / "kit" / "docs");
    ASSERT_EQ(init({"kit", "--type", "component", "--force"}).status, 0);
    EXPECT_EQ(read_file(pkg / "kit" / "shared" / "HERO.md"), kHeroBrief);
}

}  // namespace
}  // namespace orik::test
