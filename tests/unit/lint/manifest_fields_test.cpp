// Manifest field rules: "files" entries, tags, the 3D viewer settings and
// titles that are really slugs.
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

std::string matches_nothing(const std::string& entry) {
    return "files entry \"" + entry + "\" matches nothing on disk, so it will be silently omitted from the tarball.";
}
std::string bare_directory(const std::string& entry, const std::string& bare) {
    return "files entry \"" + entry +
           "\" is a directory, but the 'files' allowlist is glob-based: a bare directory name matches none of its "
           "contents and would ship an empty/partial tarball. Use \"" +
           bare + "/**\".";
}
const std::string kNoTags =
    "No tags set. Add a 'tags' array to package.json (e.g. [\"cli\", \"pcb\"]): apps, skills, and components are "
    "unfindable in search without them.";
const std::string kShadow =
    "component.viewer_3d.shadow is not a supported key and is ignored; the key is `shadows` (plural). The "
    "supported set is: ground, animate, loop, repeat, shadows.";
const std::string kRepeat =
    "component.viewer_3d.repeat must be an integer 0-10 (0 means loop forever); anything else is ignored.";
std::string string_boolean(const std::string& key, const std::string& value) {
    return "component.viewer_3d." + key + " is the string \"" + value +
           "\", not a boolean -- a non-empty string is truthy, so this silently does the opposite of \"false\". Use "
           "a real JSON boolean.";
}
std::string title_is_slug(const std::string& title, const std::string& suggestion) {
    return "TITLE_IS_SLUG: the display title \"" + title +
           "\" looks like a raw slug. Use a human title (Title Case, keep the Orik prefix, expand initialisms like "
           "USB/EDA/KiCad), e.g. \"" +
           suggestion + "\". This text is shown on the page header, homepage, and in search.";
}

TEST(LintManifestFields, FilesEntries) {
    const std::vector<std::pair<std::string, std::string>> tree = {{"docs/a.md", "a"}, {"README.md", "r"}};
    expect_family("files_entries", {
        {"directory, glob, file, number",
         tree, {{"files", {"docs/", "bin/*", "README.md", 3}}},
         {error(bare_directory("docs/", "docs"))}},
        {"missing keeps the entry as written", tree, {{"files", {"lib//", "a?.md"}}}, {warning(matches_nothing("lib//"))}},
        {"slash and empty name the package directory",
         tree, {{"files", {"/", ""}}},
         {error(bare_directory("/", "")), error(bare_directory("", ""))}},
        // Joined as text: a leading slash stays inside the package.
        {"absolute-looking entry", tree, {{"files", {"/etc/passwd", "/README.md"}}}, {warning(matches_nothing("/etc/passwd"))}},
        {"not an array", tree, {{"files", "docs/"}}, {}},
        {"manifest not an object", tree, Json::array({"docs/"}), {}},
    });
}

TEST(LintManifestFields, Tags) {
    expect_family("tags", {
        {"blank only", {}, {{"tags", {" \t"}}}, {error(kNoTags)}},
        {"plain string", {}, {{"tags", "cli"}}, {error(kNoTags)}},
        {"missing", {}, Json::object(), {error(kNoTags)}},
        {"non-strings", {}, {{"tags", {1, true}}}, {error(kNoTags)}},
        {"empty and real", {}, {{"tags", {"", "cli"}}}, {}},
        {"bootstrap never", {}, {{"type", "bootstrap"}}, {}},
    });
}

TEST(LintManifestFields, Viewer3d) {
    auto viewer = [](Json settings) { return Json{{"type", "component"}, {"component", {{"viewer_3d", settings}}}}; };
    expect_family("viewer_3d", {
        {"shadow then string shadows",
         {}, viewer({{"shadow", true}, {"shadows", "false"}}),
         {warning(kShadow), warning(string_boolean("shadows", "false"))}},
        {"string booleans in key order",
         {}, viewer({{"loop", "no"}, {"ground", "yes"}, {"animate", false}}),
         {warning(string_boolean("ground", "yes")), warning(string_boolean("loop", "no"))}},
        {"repeat 10 and 0", {}, viewer({{"repeat", 10}}), {}},
        {"repeat 0", {}, viewer({{"repeat", 0}}), {}},
        {"repeat 11", {}, viewer({{"repeat", 11}}), {warning(kRepeat)}},
        {"repeat -1", {}, viewer({{"repeat", -1}}), {warning(kRepeat)}},
        {"repeat 2.5", {}, viewer({{"repeat", 2.5}}), {warning(kRepeat)}},
        {"repeat 3.0", {}, viewer({{"repeat", Json::parse("3.0")}}), {warning(kRepeat)}},
        {"repeat 1e1", {}, viewer({{"repeat", Json::parse("1e1")}}), {warning(kRepeat)}},
        {"repeat string", {}, viewer({{"repeat", "2"}}), {warning(kRepeat)}},
        {"repeat null", {}, viewer({{"repeat", nullptr}}), {warning(kRepeat)}},
        {"repeat huge unsigned", {}, viewer({{"repeat", Json::parse("18446744073709551615")}}), {warning(kRepeat)}},
        {"viewer not an object", {}, {{"type", "component"}, {"component", {{"viewer_3d", true}}}}, {}},
        {"only components", {}, Json{{"type", "app"}, {"component", {{"viewer_3d", {{"shadow", 1}}}}}}, {}},
    });
}

TEST(LintManifestFields, TitleIsSlug) {
    expect_family("title_is_slug", {
        {"hyphenated title, no slug", {}, {{"title", "my-cool-tool"}}, {warning(title_is_slug("my-cool-tool", "My Cool Tool"))}},
        {"human title with slug", {}, {{"title", "My Cool Tool"}, {"slug", "my-cool-tool"}}, {}},
        {"title equals slug ignoring case",
         {}, {{"title", "  MY-COOL-TOOL "}, {"slug", "my-cool-tool"}},
         {warning(title_is_slug("MY-COOL-TOOL", "My Cool Tool"))}},
        {"prefix", {}, {{"title", "orik-Widget Pro"}}, {warning(title_is_slug("orik-Widget Pro", "Orik Widget Pro"))}},
        {"one word, no slug", {}, {{"title", "widget"}}, {}},
        {"number title passed over", {}, {{"title", 5}, {"displayName", "usb-hub"}}, {warning(title_is_slug("usb-hub", "USB Hub"))}},
        {"name last", {}, {{"name", "kicad-lbr"}}, {warning(title_is_slug("kicad-lbr", "KiCad Library"))}},
        {"empty slug is none", {}, {{"title", "Tool"}, {"slug", ""}}, {}},
        {"blank title", {}, {{"title", "  "}, {"name", "a-b"}}, {}},
        {"no title", {}, {{"slug", "a-b"}}, {}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
