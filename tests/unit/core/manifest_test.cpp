/*
 * Puts manifest files and in-memory manifests through reading, field lookup, editing and local
 * validation, and compares the results as exact text or values. The reading tests write files into
 * a fresh temporary directory and call `Manifest::read_from`, with `read_error` turning a thrown
 * `Error` into text that can be compared. The accessor and edit tests build a `Manifest` straight
 * from parsed JSON, so they need no disk. The validation tests pair such a manifest with a
 * `Fixture` directory, because `validate_local` takes both the JSON and an open descriptor of the
 * package directory. Its messages come back as a list, and their order is part of what is checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access/open_below.hpp"
#include "core/manifest.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::core::manifest {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

// Gives back the text of the `Error` that reading throws. When reading succeeds it returns a
// marker no real message equals, so a missing failure shows up as a plain text mismatch. An
// exception of another type is not caught and fails the calling test.
std::string read_error(const fs::path& dir) {
    try {
        Manifest::read_from(dir);
    } catch (const Error& e) {
        return e.text();
    }
    return "(no error)";
}

// The two slugs differ, so the slug proves which file's content was loaded, while `file` proves
// which name was recorded. With both present package.json wins; page.json is read when the first
// is absent.
TEST(ManifestRead, ChoosesPackageJsonThenPageJson) {
    TempDir both;
    both.write("package.json", R"({"slug":"from-package"})");
    both.write("page.json", R"({"slug":"from-page"})");
    Manifest m = Manifest::read_from(both.path());
    EXPECT_EQ(m.file, "package.json");
    EXPECT_EQ(m.slug(), "from-package");

    TempDir page_only;
    page_only.write("page.json", R"({"slug":"from-page"})");
    m = Manifest::read_from(page_only.path());
    EXPECT_EQ(m.file, "page.json");
    EXPECT_EQ(m.slug(), "from-page");

    // A dangling link counts as missing.
    TempDir dangling;
    // The link's name exists but its target does not, so the lookup has to go by what the link
    // leads to. Otherwise reading would stop at package.json instead of going on to page.json.
    fs::create_symlink("nowhere.json", dangling / "package.json");
    dangling.write("page.json", "{}");
    EXPECT_EQ(Manifest::read_from(dangling.path()).file, "page.json");
}

// Failures fall into three kinds with different openings: no manifest found, a file that cannot be
// read as text ("reading ..."), and text that cannot be parsed ("failed to parse ..."). Each case
// has its own directory, so a file from one cannot be picked up by another.
TEST(ManifestRead, Failures) {
    TempDir empty;
    EXPECT_EQ(read_error(empty.path()), "no package.json or page.json in " + empty.path().string() +
                                            ". Run `orik-wiki pkg init <slug>` to scaffold one.");

    // Text that is not JSON, and a number no double can hold, both name the file.
    for (const char* body : {"{\"slug\": ", "{\"slug\": \"x\", \"n\": [1e999]}"}) {
        // The first body breaks off before a value. The second is well-formed JSON, but 1e999 is
        // beyond the range of a double. Just the start of the message is compared, since what
        // follows the colon differs between the two.
        TempDir broken;
        broken.write("page.json", body);
        std::string text = read_error(broken.path());
        EXPECT_TRUE(text.starts_with("failed to parse page.json in " + broken.path().string() + ": ")) << text;
    }

    // The brackets balance, so depth alone makes this fail: 200 nested arrays against a limit of
    // 128. The message is fixed text and can be compared whole.
    TempDir too_deep;
    too_deep.write("package.json", std::string(200, '[') + std::string(200, ']'));
    EXPECT_EQ(read_error(too_deep.path()),
              "failed to parse package.json in " + too_deep.path().string() + ": nested deeper than 128 levels");

    // The byte 0xFF occurs nowhere in valid UTF-8. The error begins with "reading", not "failed to
    // parse", so the encoding is refused as a reading failure and not reported as bad JSON.
    TempDir not_utf8;
    not_utf8.write("package.json", "{\"slug\": \"\xff\"}");
    EXPECT_TRUE(read_error(not_utf8.path()).starts_with("reading package.json: ")) << read_error(not_utf8.path());

    // Something that exists under the name but is no regular file is an error. It is not treated
    // as missing, unlike the dangling link above.
    TempDir directory;
    fs::create_directory(directory / "package.json");
    EXPECT_EQ(read_error(directory.path()), "reading package.json: not a regular file");
}

// Key "b" occurs twice: it keeps the place of its first occurrence and takes the value of its
// last, giving b = 3 ahead of "a". The order matters because a manifest that is written back
// should not have its keys shuffled.
TEST(ManifestRead, KeepsKeyOrderAndAcceptsAnyJson) {
    TempDir dir;
    dir.write("package.json", "{\n  \"b\": 1,\n  \"a\": [1, 2],\n  \"b\": 3\n}\n");
    Manifest m = Manifest::read_from(dir.path());
    EXPECT_EQ(m.to_json_string(), R"({"b":3,"a":[1,2]})");

    // Overwrites the same file with a bare JSON string. Reading succeeds with a root that is no
    // object, and the accessors then find no fields; it is left to validation to complain.
    dir.write("package.json", "\"just text\"");
    m = Manifest::read_from(dir.path());
    EXPECT_TRUE(m.json.is_string());
    EXPECT_EQ(m.slug(), std::nullopt);
}

// A number, a null and an absent key all give nullopt, so callers cannot tell a field of the wrong
// type from a missing one. The getters do not convert: slug 5 does not become "5".
TEST(ManifestAccessors, OnlyStringsCount) {
    Manifest m{"package.json", Json::parse(R"({"slug":5,"version":"1.0.0","type":null,"name":"x"})")};
    EXPECT_EQ(m.slug(), std::nullopt);
    EXPECT_EQ(m.version(), "1.0.0");
    EXPECT_EQ(m.str_field("type"), std::nullopt);
    EXPECT_EQ(m.str_field("name"), "x");
    EXPECT_EQ(m.str_field("missing"), std::nullopt);
    // A one-element array that holds the text "slug". Looking up a key in a root that is no object
    // gives nullopt and does not throw.
    Manifest array{"package.json", Json::array({"slug"})};
    EXPECT_EQ(array.str_field("slug"), std::nullopt);
}

// An existing key keeps its position, so "version" stays between "slug" and "type"; a new key goes
// to the end.
TEST(ManifestSetStr, ReplacesInPlaceOrAppends) {
    Manifest m{"package.json", Json::parse(R"({"slug":"s","version":"1.0.0","type":"app"})")};
    m.set_str("version", "1.0.1");
    m.set_str("tag", "beta");
    EXPECT_EQ(m.to_json_string(), R"({"slug":"s","version":"1.0.1","type":"app","tag":"beta"})");

    // With a root that is no object there is nowhere to put a key, so the call leaves the JSON as
    // it was and raises no error.
    Manifest array{"package.json", Json::array()};
    array.set_str("version", "1.0.0");
    EXPECT_EQ(array.to_json_string(), "[]");
}

// A package directory that has what app and skill packages need.
struct Fixture {
    // Owns the directory, so the fixture must outlive any use of its path. bin/tool is written in
    // both variants, because the binary path cases and the link test point at it.
    TempDir dir;
    Fixture(bool scripts_present) {
        if (scripts_present) {
            dir.write("install.sh", "#!/bin/sh\n");
            dir.write("uninstall.sh", "#!/bin/sh\n");
        }
        dir.write("bin/tool", "x");
    }
};

// Each row gives a manifest, whether the install scripts exist on disk, and the full list of
// messages. An empty list means valid.
TEST(ManifestValidate, Table) {
    const std::string good_desc = "A tool that does one useful thing";
    // `library` and `app` hold object members without the outer braces, so a row can append
    // further members, such as "install", before closing the object.
    const std::string library = R"("slug":"s","version":"1.0.0","type":"library","description":")" + good_desc +
                                R"(","dependencies":{})";
    const std::string app = R"("slug":"s","version":"1.0.0","type":"app","description":")" + good_desc +
                            R"(","dependencies":{},"scripts":{"install":"./install.sh","uninstall":"./uninstall.sh"})";
    struct Case {
        std::string name;
        std::string json;
        bool scripts_present;
        // Compared as a whole vector: an additional message, a missing one or a different order
        // fails the row.
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"valid library", "{" + library + "}", false, {}},
        {"valid app", "{" + app + "}", true, {}},
        {"empty array",
         "[]",
         false,
         {"slug is required", "version is required", "type is required", "description is required",
          "dependencies is required (use {} if none)"}},
        {"JSON string",
         "\"x\"",
         false,
         {"slug is required", "version is required", "type is required", "description is required",
          "dependencies is required (use {} if none)"}},
        {"numbers are not strings, an empty slug is",
         R"({"slug":"","version":1,"type":true,"description":5,"dependencies":null})",
         false,
         {"version is required", "type is required", "description must be a string"}},
        {"blank description",
         R"({"slug":"s","version":"1","type":"t","description":" \t\u3000 ","dependencies":{}})",
         false,
         {"description is required (must be non-empty)"}},
        {"short placeholder gives both messages",
         R"({"slug":"s","version":"1","type":"t","description":"  Todo  ","dependencies":{}})",
         false,
         {"description must be at least 20 characters", "description must be meaningful (not \"Todo\")"}},
        {"long placeholder",
         R"({"slug":"s","version":"1","type":"t","description":"  Initial Commit  ","dependencies":{}})",
         false,
         {"description must be at least 20 characters", "description must be meaningful (not \"Initial Commit\")"}},
        {"19 characters",
         R"({"slug":"s","version":"1","type":"t","description":"abcdefghijklmnopqrs","dependencies":{}})",
         false,
         {"description must be at least 20 characters"}},
        {"20 characters",
         R"({"slug":"s","version":"1","type":"t","description":"abcdefghijklmnopqrst","dependencies":{}})",
         false,
         {}},
        {"20 characters outside ASCII count one each",
         R"({"slug":"s","version":"1","type":"t","description":"ééééééééééééééééééé✓","dependencies":{}})",
         false,
         {}},
        {"dependency keys in map order then key order",
         R"({"slug":"s","version":"1","type":"t","description":")" + good_desc +
             R"(","dependencies":{"acme/ok":"1","tool":"1","a//b":"1"},"devDependencies":{"/x/":"1"},)"
             R"("peerDependencies":[],"optionalDependencies":{"/":"1","acme/":"1"}})",
         false,
         {"dependencies key 'tool' must be owner-qualified as <owner>/tool (slugs are per-owner; a bare ref is "
          "ambiguous)",
          "devDependencies key '/x/' must be owner-qualified as <owner>/x (slugs are per-owner; a bare ref is "
          "ambiguous)",
          "optionalDependencies key '/' must be owner-qualified as <owner>/<slug> (slugs are per-owner; a bare "
          "ref is ambiguous)",
          "optionalDependencies key 'acme/' must be owner-qualified as <owner>/acme (slugs are per-owner; a bare "
          "ref is ambiguous)"}},
        {"app without scripts or files",
         R"({"slug":"s","version":"1","type":"skill","description":")" + good_desc + R"(","dependencies":{}})",
         false,
         {"scripts.install must be \"./install.sh\"", "scripts.uninstall must be \"./uninstall.sh\"",
          "install.sh missing from project root", "uninstall.sh missing from project root"}},
        {"script paths must match exactly",
         R"({"slug":"s","version":"1","type":"app","description":")" + good_desc +
             R"(","dependencies":{},"scripts":{"install":"install.sh","uninstall":"./uninstall.sh "}})",
         true,
         {"scripts.install must be \"./install.sh\"", "scripts.uninstall must be \"./uninstall.sh\""}},
        {"type is case-sensitive", R"({"slug":"s","version":"1","type":"App","description":")" + good_desc +
                                       R"(","dependencies":{}})",
         false, {}},
        {"binary path present after ./ prefixes", "{" + app + R"(,"install":{"binary_path":"././bin/tool"}})", true,
         {}},
        {"binary path missing", "{" + app + R"(,"install":{"binary_path":"./bin/other"}})", true,
         {"install.binary_path \"./bin/other\" is declared but not in the package: ship the binary (or fix the "
          "path)"}},
        {"absolute, home and non-string binary paths are skipped",
         "{" + app + R"(,"install":{"binary_path":"/usr/bin/none"}})", true, {}},
        {"home binary path", "{" + app + R"(,"install":{"binary_path":"~/bin/none"}})", true, {}},
        {"non-string binary path", "{" + app + R"(,"install":{"binary_path":3}})", true, {}},
        {"library never checks scripts", "{" + library + R"(,"install":{"binary_path":"missing"}})", false, {}},
    };
    for (const Case& c : cases) {
        // A new directory per row, so scripts written for one row cannot satisfy the next.
        Fixture fixture(c.scripts_present);
        Manifest m{"package.json", Json::parse(c.json)};
        // The temporary that `open_dir` returns lives until the end of the full expression, so its
        // descriptor is still open while `validate_local` runs.
        EXPECT_EQ(validate_local(m, open_dir(fixture.dir.path()).get()), c.expected) << c.name;
    }
}

// Built without scripts so that both names are free for links. install.sh leads nowhere and is
// reported missing; uninstall.sh leads to the bin/tool that the fixture wrote and counts as
// present. The single message shows that the target decides, not the link.
TEST(ManifestValidate, InstallFilesFollowLinks) {
    Fixture fixture(false);
    fs::create_symlink("missing-target", fixture.dir / "install.sh");
    fs::create_symlink("bin/tool", fixture.dir / "uninstall.sh");
    Manifest m{"package.json",
               Json::parse(R"({"slug":"s","version":"1","type":"app","description":"A tool that does one thing well",)"
                           R"("dependencies":{},"scripts":{"install":"./install.sh","uninstall":"./uninstall.sh"}})")};
    EXPECT_EQ(validate_local(m, open_dir(fixture.dir.path()).get()), std::vector<std::string>{"install.sh missing from project root"});
}

}  // namespace
}  // namespace orik::core::manifest
