// Hero rules: the undeclared-hero search, presence and shape, billboard texts,
// and the hero pasted into the README.
#include "core/lint/hero.hpp"
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Checks the rules around a package's hero image. The expected messages are spelled out here in
// full, so a change of wording in the linter fails these tests. find_hero_image is tried directly
// on temporary trees, then three families run over rows of files, manifest and expected findings:
// hero judges the declared shape and falls back to the search, hero_billboard measures the texts,
// and hero_in_readme looks for the image in the README.
const std::string kNoHero =
    "No hero. Generate one in Vista Forge (orik-wiki pkg install orik/vista-forge; pose, Generate, save the 2000x1250 "
    "PNG as docs/hero.png) and declare hero: { \"path\": \"docs/hero.png\" } in package.json. New app/skill heroes "
    "must be Vista Forge-generated; the server rejects anything else with VISTA_FORGE_REQUIRED. (Republishing from "
    "an extracted tarball? The hero is a page asset excluded via files[], so it is not in the tarball -- copy it "
    "back into the source dir before publishing.)";
const std::string kRetired =
    "hero uses the composed-billboard shape ({ headline, subhead, screenshot }), which is retired for new app/skill "
    "heroes: a NEW page's publish will be rejected with VISTA_FORGE_REQUIRED. Generate the hero in Vista Forge and "
    "switch to hero: { \"path\": \"docs/hero.png\" }. Existing pages republishing a grandfathered billboard are "
    "unaffected.";
std::string path_missing(const std::string& path) {
    return "hero.path \"" + path +
           "\" is declared but the file is missing from the package. Generate it in Vista Forge and save it at that "
           "path (new app/skill heroes must carry Vista Forge's provenance stamp).";
}
std::string screenshot_missing(const std::string& path) {
    return "hero.screenshot \"" + path +
           "\" is declared but missing from the package. Add the screenshot file so the billboard can be composed.";
}
// The text goes into the message as the manifest has it, although its length is judged after
// trimming.
std::string short_headline(const std::string& text) {
    return "hero.headline \"" + text +
           "\" is too short: the registry requires a billboard headline of at least 4 characters and otherwise "
           "rejects the publish with a misleading \"a hero is required\" error.";
}
std::string short_subhead(const std::string& text) {
    return "hero.subhead \"" + text +
           "\" is too short: the registry requires a meaningful billboard subhead (at least 4 characters).";
}
// Takes the hero's path as declared or found, not the spelling used in the README.
std::string in_readme(const std::string& name) {
    return "HERO_IN_README: the hero image (" + name +
           ") is embedded in README.md, but the page renders the hero above the README automatically. Drop it from "
           "the body and use other screenshots.";
}

Json billboard(std::string headline, std::string subhead, std::string screenshot) {
    // All three keys are needed for the billboard shape; a manifest with just some of them falls
    // through to the "no hero" result.
    return {{"headline", headline}, {"subhead", subhead}, {"screenshot", screenshot}};
}

TEST(LintHero, FindHeroImage) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> expected;
    };
    // A match needs "hero" in the file name and an image extension at its very end, both in any
    // case: hero.png.txt and docs/hero.gif do not qualify. docs/ is preferred to screenshots/ and
    // to the root, so docs/my-hero.JPEG wins over hero.png.
    const std::vector<Case> cases = {
        {{"screenshots/Hero-Shot.webp"}, "screenshots/Hero-Shot.webp"},
        {{"hero.png", "screenshots/hero.jpg", "docs/my-hero.JPEG"}, "docs/my-hero.JPEG"},
        {{"docs/hero.gif", "docs/heroic.txt", "HERO.jpg"}, "HERO.jpg"},
        // Byte order, so upper case comes first whatever the file system lists.
        {{"docs/hero-b.png", "docs/hero-a.png", "docs/Hero-z.png"}, "docs/Hero-z.png"},
        {{"docs/cover.png", "hero.png.txt"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        orik::test::TempDir dir;
        // The content is no image, which shows that the search goes by name alone.
        for (const std::string& f : c.files) dir.write(f, "x");
        // The label is the first file of the row; the guard keeps the row with no files from
        // indexing an empty vector.
        EXPECT_EQ(find_hero_image(dir.path()), c.expected) << (c.files.empty() ? "" : c.files[0]);
    }
}

TEST(LintHero, Family9) {
    // A declared path settles the matter: art/hero.png is reported missing even though the search
    // would have found docs/hero.png. The path is joined under the package root, so /etc/hostname
    // is reported missing whether or not the machine has that file. For a billboard the missing
    // screenshot is reported alone, and the retirement warning appears once the file exists.
    // Libraries may still use a billboard, components are skipped, and a manifest without a type
    // is checked.
    expect_family("hero", {
        {"image shape present", {{"docs/hero.png", "x"}}, {{"type", "app"}, {"hero", {{"path", "docs/hero.png"}}}}, {}},
        {"image shape missing, search not consulted",
         {{"docs/hero.png", "x"}}, {{"type", "app"}, {"hero", {{"path", "art/hero.png"}}}},
         {error(path_missing("art/hero.png"))}},
        {"absolute path stays inside", {}, {{"hero", {{"path", "/etc/hostname"}}}}, {error(path_missing("/etc/hostname"))}},
        {"billboard, screenshot missing", {}, {{"type", "app"}, {"hero", billboard("Headline", "Subhead", "s.png")}},
         {error(screenshot_missing("s.png"))}},
        {"billboard retired for apps", {{"s.png", "x"}}, {{"type", "skill"}, {"hero", billboard("Headline", "Sub", "s.png")}},
         {warning(kRetired)}},
        {"billboard fine for a library", {{"s.png", "x"}}, {{"type", "library"}, {"hero", billboard("H", "S", "s.png")}}, {}},
        {"no hero, nothing on disk", {}, {{"type", "app"}}, {error(kNoHero)}},
        {"no hero, search finds one", {{"screenshots/Hero-Shot.webp", "x"}}, {{"type", "library"}}, {}},
        {"path not a string, incomplete billboard", {}, {{"hero", {{"path", 3}, {"headline", "Head"}}}}, {error(kNoHero)}},
        {"hero not an object", {}, {{"hero", "docs/hero.png"}}, {error(kNoHero)}},
        {"components skip", {}, {{"type", "component"}}, {}},
    });
}

TEST(LintHero, Family12) {
    // The limit is four characters after trimming: " New " counts as three and fails, "News"
    // passes. Unlike the hero family, this one also covers components, and it needs both texts, so
    // a lone headline "A" is not reported. Each short text gets its own finding, headline first.
    expect_family("hero_billboard", {
        {"both short, shown untrimmed",
         {}, {{"type", "component"}, {"hero", {{"headline", " New "}, {"subhead", "abc"}}}},
         {error(short_headline(" New ")), error(short_subhead("abc"))}},
        {"long enough", {}, {{"hero", {{"headline", "News"}, {"subhead", "Good"}, {"path", "x"}}}}, {}},
        {"code points count", {}, {{"hero", {{"headline", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, {"subhead", "abcd"}}}}, {}},
        {"subhead missing", {}, {{"hero", {{"headline", "A"}}}}, {}},
    });
}

TEST(LintHero, Family15) {
    // Besides the full path, a base name that contains "hero" is enough: img/hero.png in the
    // README matches a declared docs/hero.png, and the warning names the declared one. A base name
    // such as cover.png is too common to prove anything and is ignored. The comparison with the
    // README text respects case, so img/HERO.png does not match. A README that mentions hero.png
    // is fine when the package neither declares nor holds a hero.
    expect_family("hero_in_readme", {
        {"found by the search and pasted",
         {{"docs/hero.png", "x"}, {"README.md", "![h](docs/hero.png)"}},
         {{"hero", {{"path", "docs/hero.png"}}}},
         {warning(in_readme("docs/hero.png"))}},
        {"base name holding hero", {{"README.md", "![h](img/hero.png)"}}, {{"hero", billboard("a", "b", "docs/hero.png")}},
         {warning(in_readme("docs/hero.png"))}},
        {"base name without hero", {{"README.md", "![h](cover.png)"}}, {{"hero", billboard("a", "b", "docs/cover.png")}}, {}},
        {"case-sensitive text", {{"README.md", "![h](img/HERO.png)"}}, {{"hero", billboard("a", "b", "docs/hero.png")}}, {}},
        {"no README", {{"docs/hero.png", "x"}}, Json::object(), {}},
        {"no hero at all", {{"README.md", "hero.png"}}, Json::object(), {}},
        {"empty screenshot names nothing", {{"README.md", "text"}}, {{"hero", billboard("a", "b", "")}}, {}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
