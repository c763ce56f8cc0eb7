// Shipping hygiene: a shadowed README, non-executable scripts, a hero the
// allowlist drops, and a stale page.json.
#include <sys/stat.h>

#include <filesystem>

#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Tests four families that catch a package shipping differently from what its source tree
// suggests: a README hidden by an HTML one, scripts without an execute bit, a hero left out by
// files[], and a page.json older than the version being published. Each builder holds the full
// expected message, and the rows beside each positive case mark where the rule must stay silent.
std::string shadowed(const std::string& name) {
    return "README_SHADOWED: both README.md and " + name + " are in the publish tree. " + name +
           " is what renders on the page, so edits to README.md will not be visible. Edit " + name +
           ", or remove it to fall back to README.md.";
}
std::string not_executable(const std::string& path) {
    return path + " is not executable. The tarball preserves file modes, so every install ships it un-runnable "
                  "(Permission denied). Fix: chmod +x " +
           path;
}
std::string hero_not_in_files(const std::string& path) {
    return "HERO_NOT_IN_FILES: hero \"" + path +
           "\" is declared but the files[] allowlist does not match it, so the tarball ships without it (dropped "
           "before the media policy even sees it, excluded_media stays empty). A NEW page's first publish then fails "
           "VISTA_FORGE_REQUIRED with no hero at all. Add \"" +
           path + "\" or its folder glob to files[].";
}
std::string page_json_ignored(const std::string& pinned, const std::string& publishing) {
    return "PAGE_JSON_IGNORED: page.json is pinned behind this publish (it says " + pinned + ", you are publishing " +
           publishing +
           "), the fingerprint of staging from a downloaded tarball. It ships stale page metadata as current and can "
           "resurrect content you already cleaned from the live page. Regenerate or update it; do NOT just delete it "
           "if it carries your discovery fields.";
}

TEST(LintHygiene, ReadmeShadowed) {
    // File names are matched in any case but reported in lower case, so README.HTML appears as
    // readme.html. Only readme.html and readme.public.html hide README.md; with no README.md there
    // is nothing to hide and no finding.
    expect_family("readme_shadowed", {
        {"upper-case html named in lower case", {{"README.md", "r"}, {"README.HTML", "h"}}, Json::object(),
         {warning(shadowed("readme.html"))}},
        {"public html", {{"readme.md", "r"}, {"readme.public.html", "h"}}, Json::object(),
         {warning(shadowed("readme.public.html"))}},
        {"other variants", {{"README.md", "r"}, {"readme.public.md", "x"}, {"readme.private.html", "x"}}, Json::object(), {}},
        {"html alone", {{"readme.html", "h"}}, Json::object(), {}},
    });
}

TEST(LintHygiene, Executables) {
    struct Case {
        std::string what;
        // Each file carries its own mode here, which is why this test builds its packages itself.
        std::vector<std::pair<std::string, unsigned>> files;
        Json manifest;
        std::vector<Finding> expected;
    };
    // Leading ./ pairs are stripped before the lookup, so ././install.sh is reported as
    // install.sh. Any single execute bit will do: 0744 has the owner's, 0654 just the group's. A
    // value such as "bash install.sh" names no file and is passed over, as is a script that does
    // not exist. bin/tool is both a bin entry and the install script yet is reported once, and the
    // result is sorted by path, not by the order of the scripts.
    const std::vector<Case> cases = {
        {"install with leading ./ pairs", {{"install.sh", 0644}}, {{"scripts", {{"install", "././install.sh"}}}},
         {warning(not_executable("install.sh"))}},
        {"one execute bit is enough", {{"install.sh", 0744}, {"bin/a", 0654}}, {{"scripts", {{"install", "install.sh"}}}}, {}},
        {"command lines are not files", {{"install.sh", 0644}}, {{"scripts", {{"install", "bash install.sh"}}}}, {}},
        {"bin entry that is also the install, sorted with uninstall",
         {{"bin/tool", 0644}, {"a.sh", 0600}},
         {{"scripts", {{"install", "bin/tool"}, {"uninstall", "./a.sh"}}}},
         {warning(not_executable("a.sh")), warning(not_executable("bin/tool"))}},
        {"missing script", {}, {{"scripts", {{"install", "gone.sh"}}}}, {}},
        {"scripts not an object", {{"install.sh", 0644}}, {{"scripts", "install.sh"}}, {}},
    };
    for (const Case& c : cases) {
        orik::test::TempDir dir;
        // Permissions are set after the write and replace the mode outright, so the umask of the
        // test run has no influence. The cast works because std::filesystem::perms uses the POSIX
        // octal values.
        for (const auto& [path, mode] : c.files)
            std::filesystem::permissions(dir.write(path, "#!/bin/sh\n"), static_cast<std::filesystem::perms>(mode));
        EXPECT_EQ(run_family("executables", dir.path(), c.manifest), c.expected) << c.what;
    }
}

TEST(LintHygiene, HeroNotInFiles) {
    const Json hero = {{"path", "./docs/hero.png"}};
    // An array without any string, such as [1], still counts as an allowlist and matches nothing,
    // so the hero is reported. Without a files array there is no allowlist and no finding. A hero
    // absent from disk is left to the hero family.
    expect_family("hero_not_in_files", {
        {"allowlist misses the hero", {{"docs/hero.png", "x"}}, {{"files", {"src/**"}}, {"hero", hero}},
         {warning(hero_not_in_files("docs/hero.png"))}},
        {"folder glob ships it", {{"docs/hero.png", "x"}}, {{"files", {"docs/**"}}, {"hero", hero}}, {}},
        {"missing hero is not this rule's", {}, {{"files", {"src/**"}}, {"hero", hero}}, {}},
        {"no string entries", {{"docs/hero.png", "x"}}, {{"files", {1}}, {"hero", hero}},
         {warning(hero_not_in_files("docs/hero.png"))}},
        {"no files array", {{"docs/hero.png", "x"}}, {{"hero", hero}}, {}},
    });
}

TEST(LintHygiene, PageJsonIgnored) {
    // Versions compare by number: 2 is less than 10, so 1.2.0 is behind 1.10.0, although as text
    // it would sort after it. 1.2.0-beta.1 comes before 1.2.0, so there page.json is ahead and
    // nothing is reported. A page.json that is absent, unparsable or has a non-string version
    // cannot be compared and stays silent.
    expect_family("page_json_ignored", {
        {"numeric order, not text", {{"page.json", R"({"version":"1.2.0"})"}}, {{"version", "1.10.0"}},
         {warning(page_json_ignored("1.2.0", "1.10.0"))}},
        {"prerelease orders first", {{"page.json", R"({"version":"1.2.0"})"}}, {{"version", "1.2.0-beta.1"}}, {}},
        {"equal", {{"page.json", R"({"version":"1.2.0"})"}}, {{"version", "1.2.0"}}, {}},
        {"not JSON", {{"page.json", "{"}}, {{"version", "9.0.0"}}, {}},
        {"no page.json", {}, {{"version", "9.0.0"}}, {}},
        {"version not a string", {{"page.json", R"({"version":1})"}}, {{"version", "9.0.0"}}, {}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
