// README and media rules: the README entry, its length and screenshot, image
// and video counts.
#include <sys/stat.h>

#include <filesystem>

#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

const std::string kRequired =
    "README.md is required to publish: add one describing the package. It renders under any readme.html and is "
    "what search indexing and non-HTML contexts read.";
const std::string kPrivate =
    "A readme.private.* only renders for authorized viewers (owner/org members), like private source. The public "
    "Overview shows the public/bare readme.";
const std::string kEmpty = "README.md is empty: it must describe the package to publish.";
const std::string kNoScreenshot =
    "README.md has no inline screenshots. Visual context dramatically improves discoverability.";
const std::string kNoVideo =
    "README has no video. A walkthrough with voiceover and chapters dramatically improves a listing; record one "
    "and embed it.";

std::string short_readme(std::size_t n) {
    return "README.md is only " + std::to_string(n) +
           " chars; aim for at least 200 with a real description and examples.";
}
std::string few_images(int n) {
    return "README has only " + std::to_string(n) +
           " inline image(s). Add 2+ screenshots of the tool in action (empty/loaded/error states), sized to 760px.";
}

const Json kApp = {{"type", "app"}};
const Json kSkill = {{"type", "skill"}};
const Json kLibrary = {{"type", "library"}};

TEST(LintReadme, Family1) {
    const std::string image = "![shot](docs/a.png)";
    const std::string long_text = std::string(200, 'x');
    expect_family("readme", {
        {"only a private variant", {{"readme.private.md", long_text}}, kApp, {error(kRequired)}},
        {"nothing at all", {}, kLibrary, {error(kRequired)}},
        {"private variant, short, no screenshot",
         {{"Readme.md", std::string(150, 'r')}, {"README.private.html", "x"}},
         kSkill,
         {warning(kPrivate), warning(short_readme(150)), warning(kNoScreenshot)}},
        {"whitespace only", {{"README.md", " \n\t\n "}}, kApp, {error(kEmpty)}},
        {"199 chars after trimming", {{"README.md", "\n\n" + std::string(199, 'x') + "\n  "}}, kLibrary,
         {warning(short_readme(199))}},
        {"200 chars", {{"README.md", "\n" + std::string(200, 'x') + "\n"}}, kLibrary, {}},
        {"code points, not bytes", {{"README.md", std::string(100, 'x') + [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
             return s;
         }()}},
         kLibrary, {}},
        {"no-break spaces trimmed as white space", {{"README.md", "\xC2\xA0" + std::string(199, 'x') + "\xE3\x80\x80"}},
         kLibrary, {warning(short_readme(199))}},
        {"screenshot present", {{"README.md", long_text + image}}, kApp, {}},
        {"screenshot only matters for apps and skills", {{"README.md", long_text}}, kLibrary, {}},
        {"image without target is no screenshot", {{"README.md", long_text + "![x]()"}}, kApp, {warning(kNoScreenshot)}},
        {"invalid UTF-8 reads as empty", {{"README.md", "\xff\xfe" + long_text}}, kApp, {error(kEmpty)}},
        {"README.md as a directory reads as empty", {{"README.md/x", "x"}}, kApp, {error(kEmpty)}},
        {"readme.txt is no readme name", {{"readme.txt", long_text}}, kApp, {error(kRequired)}},
        {"README.public.md is not the entry", {{"README.public.md", long_text}}, kApp, {error(kRequired)}},
    });
}

TEST(LintReadme, EntryChoiceIsByteOrderWhenTwoCasesExist) {
    orik::test::TempDir dir;
    dir.write("readme.md", std::string(150, 'x'));
    dir.write("README.md", std::string(120, 'x'));
    EXPECT_EQ(run_family("readme", dir.path(), kLibrary), (std::vector<Finding>{warning(short_readme(120))}));
}

TEST(LintReadme, UnreadableEntryReadsAsEmpty) {
    orik::test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "README.md").c_str(), 0600), 0);
    EXPECT_EQ(run_family("readme", dir.path(), kApp), (std::vector<Finding>{error(kEmpty)}));
    EXPECT_EQ(run_family("readme_images", dir.path(), kApp), (std::vector<Finding>{}));
    std::filesystem::remove(dir.path() / "README.md");
    std::filesystem::create_symlink("/dev/zero", dir.path() / "README.md");
    EXPECT_EQ(run_family("readme", dir.path(), kApp), (std::vector<Finding>{error(kEmpty)}));
}

TEST(LintReadme, Families10And11) {
    expect_family("readme_images", {
        {"markdown and lower-case html image", {{"README.md", "![a](a.png) <img src=b.png>"}}, kApp, {}},
        {"upper-case IMG does not count", {{"README.md", "![a](a.png) <IMG src=b.png>"}}, kApp, {warning(few_images(1))}},
        {"non-overlapping", {{"README.md", "![![ <img<img"}}, kApp, {}},
        {"none", {{"README.md", "text"}}, kLibrary, {warning(few_images(0))}},
        {"exact name only", {{"Readme.md", "text"}}, kApp, {}},
        {"components skip", {{"README.md", "text"}}, {{"type", "component"}}, {}},
        {"bootstrap skips", {{"README.md", "text"}}, {{"type", "bootstrap"}}, {}},
        {"no README", {}, kApp, {}},
    });
    expect_family("readme_video", {
        {"youtube in any case", {{"README.md", "see https://YouTube.com/watch"}}, kApp, {}},
        {"upper-case .MP4", {{"README.md", "[demo](demo.MP4)"}}, kApp, {}},
        {"iframe", {{"README.md", "<IFRAME src=x>"}}, kApp, {}},
        {"nothing", {{"README.md", "just words"}}, kApp, {warning(kNoVideo)}},
        {"components skip", {{"README.md", "just words"}}, {{"type", "component"}}, {}},
        {"invalid UTF-8 silences", {{"README.md", "\xff"}}, kApp, {}},
    });
}

TEST(LintReadme, CraftedReadmeStaysCheap) {
    orik::test::TempDir dir;
    std::string crafted;
    for (int i = 0; i < 350000; ++i) crafted += "![[";
    for (int i = 0; i < 100000; ++i) crafted += "<img";
    dir.write("README.md", crafted);
    auto findings = run_family("readme", dir.path(), kApp);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0], warning(kNoScreenshot));
    EXPECT_TRUE(run_family("readme_images", dir.path(), kApp).empty());
}

}  // namespace
}  // namespace orik::core::lint::test
