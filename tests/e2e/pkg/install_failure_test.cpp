// `pkg install` failures: every failing step ends with its error and leaves
// the state files as they were; registry refusals print their envelope.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/pkg/install_fixture.hpp"
#include "support/programs_on_path.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Whether the run gets as far as fetching app 2.2.0's tarball: a refusal
// that needs only the resolve entry must come before the download.
enum class Download { fetched, never };

// One way an upgrade from the installed app 2.1.0 to 2.2.0 can fail. The test body is the same for
// every case, so whatever differs between cases has to be expressed through these fields.
struct FailureCase {
    std::string label;
    // Runs after 2.1.0 is installed and the 2.2.0 entry exists, but before the resolve answer is
    // set, so edits to `entry` reach the run. A case that needs other tarball bytes replaces the
    // whole entry with what publishing returns.
    std::function<void(PkgInstall&, Json& entry)> arrange;  // changes app 2.2.0's entry or the registry
    std::string expected_error;                             // "{url}" and "{prefix}" are filled in
    // With `never` the entry is signed but its tarball is not served, so a run that went on to
    // download would end with a different error and fail the comparison.
    Download download = Download::fetched;
    // Whether acme/app/marker.txt, which the install script of 2.1.0 writes, is expected in the
    // module directory after the failed run.
    bool old_module_kept = true;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface is mixed in rather than TestWithParam, because PkgInstall already derives
// from testing::Test and a second such base would be ambiguous.
class PkgInstallFailure : public PkgInstall, public ::testing::WithParamInterface<FailureCase> {};

// GoogleTest accepts only letters, digits and underscores in a parameter name and wants each name
// unique within its suite. "tampered coordinates" becomes "tampered_coordinates", so two labels
// that differ in punctuation alone would collide.
std::string named_by_label(const ::testing::TestParamInfo<FailureCase>& info) {
    std::string name = info.param.label;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // The cast in the loop above matters for labels with non-ASCII bytes: isalnum is undefined for
    // a negative char.
    return name;
}

// Installs 2.1.0, records the state files, lets the case spoil the upgrade, then runs the install
// again and compares the error and everything on disk with what was there before.
TEST_P(PkgInstallFailure, EndsWithTheErrorAndLeavesTheStateFiles) {
    serve_both();
    install_both();
    // Taken between the good install and the failing one; any later and the comparisons below
    // would prove nothing.
    std::string installed = state(".installed.json"), lock = state(".lock.json"),
                pins = state(".cache/registry-keys.json");
    Json upgrade = GetParam().download == Download::fetched ? pkgs.publish(app_package("2.2.0"))
                                                            : pkgs.sign(app_package("2.2.0"));
    // Read before the case can overwrite the field: the integrity case puts 64 zeros there, while
    // its message must still name the digest of the tarball really served.
    std::string actual = upgrade["integrity"];
    GetParam().arrange(*this, upgrade);
    // lib is sent along because app depends on acme/lib ^1.0.0. An entry set to null leaves the
    // resolve answer as it stands, for a case that arranges its own.
    if (!upgrade.is_null()) pkgs.resolve_with(Json::array({lib_entry, upgrade}));

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1) << r.out;
    // The cases are built before any fixture exists, so the address, the prefix and the digest can
    // be filled in only here. The search restarts at the beginning after each replacement, so it
    // ends only as long as no value contains its own placeholder.
    std::string expected = GetParam().expected_error;
    for (auto [key, value] : {std::pair<std::string, std::string>{"{url}", registry.url()},
                              {"{prefix}", prefix.string()},
                              {"{actual}", actual}})
        for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
            expected.replace(at, key.size(), value);
    EXPECT_EQ(r.err_json()["data"]["error"], expected) << r.err;
    // With --json the failure goes to standard error as an envelope, and standard output must stay
    // empty for whoever parses it.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(".installed.json"), installed);
    EXPECT_EQ(state(".lock.json"), lock);
    // Matters most where the registry answers with another key: the refused key must not replace
    // the pinned one.
    EXPECT_EQ(state(".cache/registry-keys.json"), pins);
    EXPECT_EQ(fs::exists(prefix / "acme" / "app" / "marker.txt"), GetParam().old_module_kept);
    // The delivered skill lies outside the prefix, so it needs a check of its own. app_package
    // writes its version into the guide, and "# guide 2.2.0" here would mean that the failed
    // upgrade had left its skill behind.
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    // Modules are placed under the owner's directory and tarballs under .cache, so a working entry
    // left behind by the failed run would show up in one of these two.
    for (const fs::path& dir : {prefix / "acme", prefix / ".cache"})
        for (const std::string& name : names_in(dir)) {
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << dir / name;
            EXPECT_FALSE(name.starts_with(".orik-wiki-")) << dir / name;
        }
    // Where the unsafe slug would lead: {prefix}/acme/../../outside climbs from acme to the prefix
    // and then to its parent.
    EXPECT_FALSE(fs::exists(prefix.parent_path() / "outside"));
}

// The lambdas receive the fixture as an argument instead of capturing it, since this list is
// evaluated when the tests are registered, before any fixture is constructed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkgInstallFailure,
    ::testing::Values(
        FailureCase{"integrity",
                    [](PkgInstall&, Json& e) { e["integrity"] = "sha256-" + std::string(64, '0'); },
                    "integrity check failed for acme/app@2.2.0: expected sha256-" + std::string(64, '0') + ", got "
                    "{actual}"},
        FailureCase{"signature",
                    [](PkgInstall&, Json& e) {
                        // The coordinates and the digest are right and signing_key_id still names
                        // the pinned key, so the key comparison passes and the signature itself
                        // has to fail.
                        TestSigningKey other;
                        e["signature"] = other.sign("acme", "app", "2.2.0", e["integrity"]);
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"tampered coordinates",
                    [](PkgInstall& t, Json& e) {
                        // Made with the genuine key, but for 2.1.9 while the entry says 2.2.0: a
                        // signature must not carry over from one version to another.
                        e["signature"] = t.pkgs.key.sign("acme", "app", "2.1.9", e["integrity"]);
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"entry signed by another key",
                    [](PkgInstall&, Json& e) { e["signing_key_id"] = "other-key"; },
                    "signing-key mismatch for acme/app@2.2.0: signed by other-key, pinned key is test-key-1"},
        FailureCase{"registry key changed",
                    [](PkgInstall& t, Json&) {
                        // Must come after install_both, whose run pinned test-key-1; otherwise
                        // there would be no earlier key for this one to differ from.
                        t.registry.on("GET", "/api/signing-key",
                                      Reply::json(200, Json{{"key_id", "rotated-key"}, {"public_key", "AAAA"}}));
                    },
                    "registry signing key for {url} changed (pinned test-key-1, now rotated-key). If this is "
                    "intentional, delete {prefix}/.cache/registry-keys.json; otherwise you may be under attack.",
                    Download::never},
        FailureCase{"no integrity, signature still checked with the override",
                    [](PkgInstall& t, Json& e) {
                        // The override excuses a release without a signature. This entry still has
                        // one, made over the integrity just erased, so it can no longer be
                        // verified and the install is refused all the same.
                        t.env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
                        e.erase("integrity");
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"unsigned",
                    [](PkgInstall&, Json& e) { e.erase("signature"); },
                    "refusing to install acme/app@2.2.0: release is not signed (pass --allow-unsigned to override)"},
        FailureCase{"hostile tarball",
                    [](PkgInstall& t, Json& e) {
                        TestPackage p = app_package("2.2.0");
                        // The link lies in docs, so the first ".." reaches the package directory
                        // and the other two leave it. Publishing again gives the entry the digest
                        // and signature of these bytes, so the run gets as far as the screening.
                        p.symlinks = {{"docs/escape", "../../../outside"}};
                        e = t.pkgs.publish(p);
                    },
                    "refusing to install unsafe tarball (path traversal / escaping link):\n  symlink target escapes "
                    "package dir: ../../../outside"},
        FailureCase{"not a tarball",
                    [](PkgInstall& t, Json& e) { e = t.pkgs.publish_bytes(app_package("2.2.0"), "plain text"); },
                    "cannot inspect tarball {prefix}/.cache/acme__app-2.2.0.tgz"},
        FailureCase{"failing install script",
                    [](PkgInstall& t, Json& e) {
                        TestPackage p = app_package("2.2.0");
                        // This script writes no marker.txt, so the marker the test finds
                        // afterwards can only be that of 2.1.0.
                        p.files["install.sh"] = "exit 3\n";
                        e = t.pkgs.publish(p);
                    },
                    "script exited with exit status: 3: {prefix}/acme/app/install.sh"},
        FailureCase{"download refused",
                    [](PkgInstall& t, Json& e) {
                        // Takes the place of the tarball answer that publishing set up, so the
                        // resolve succeeds and the download alone fails.
                        t.registry.on("GET", e["tarball"].get<std::string>(), Reply::json(404, {{"error", "gone"}}));
                    },
                    "download failed for acme/app@2.2.0: HTTP 404"},
        FailureCase{"tarball that never ends",
                    [](PkgInstall& t, Json& e) {
                        // 65536 bytes are the 64 KiB the message names. The lowered cap makes the
                        // run give up on the endless body after little data.
                        t.env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
                        t.registry.on("GET", e["tarball"].get<std::string>(), Reply::endless_body());
                    },
                    "reading bytes from {url}/tarballs/acme/app-2.2.0.tgz: the answer passed the 64 KiB cap for "
                    "package tarballs"},
        FailureCase{"tarball address naming another host",
                    [](PkgInstall&, Json& e) { e["tarball"] = "@127.0.0.2:1/x.tgz"; },
                    "refusing to send a request: a registry path must begin with \"/\": \"@127.0.0.2:1/x.tgz\"",
                    Download::never},
        FailureCase{"no tarball address",
                    [](PkgInstall&, Json& e) { e["tarball"] = ""; },
                    "acme/app@2.2.0: resolver returned no tarball URL",
                    Download::never},
        FailureCase{"unsafe slug",
                    [](PkgInstall&, Json& e) { e["slug"] = "../../outside"; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug '../../outside'",
                    Download::never},
        // The next run would remove a module of that name as a killed run's
        // working directory.
        FailureCase{"slug of the form of a run's stage",
                    [](PkgInstall&, Json& e) { e["slug"] = ".orik-wiki-stage-4242-0123456789abcdef"; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug "
                    "'.orik-wiki-stage-4242-0123456789abcdef'",
                    Download::never},
        FailureCase{"slug of the form of an earlier version's stage",
                    [](PkgInstall&, Json& e) { e["slug"] = "app.tmp-4242"; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug 'app.tmp-4242'",
                    Download::never},
        // A module that could not go back is kept under that form, which
        // nothing of the program's lays anything over.
        FailureCase{"slug of the form of a module kept beside its name",
                    [](PkgInstall&, Json& e) { e["slug"] = "app.kept-4242-0123456789abcdef"; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug "
                    "'app.kept-4242-0123456789abcdef'",
                    Download::never},
        FailureCase{"skill of the form of one kept beside its name",
                    [](PkgInstall& t, Json& e) {
                        TestPackage p = app_package("2.2.0");
                        // A script that succeeds and does nothing keeps the marker check honest:
                        // marker.txt must come from 2.1.0.
                        p.files["install.sh"] = "true\n";
                        p.files["skills/helper.kept-4242-0123456789abcdef/SKILL.md"] = "a skill\n";
                        e = t.pkgs.publish(p);
                    },
                    "acme/app@2.2.0: refusing skill 'helper.kept-4242-0123456789abcdef': its name has the "
                    "form of the names orik-wiki gives its own entries there"},
        FailureCase{"skill of the form of a run's directory in the skills root",
                    [](PkgInstall& t, Json& e) {
                        TestPackage p = app_package("2.2.0");
                        p.files["install.sh"] = "true\n";
                        // Here the reserved form is the start of the name, whereas in the case
                        // above it follows an ordinary name, "helper".
                        p.files["skills/.orik-wiki-skills-4242-0123456789abcdef/SKILL.md"] = "a skill\n";
                        e = t.pkgs.publish(p);
                    },
                    "acme/app@2.2.0: refusing skill '.orik-wiki-skills-4242-0123456789abcdef': its name has the "
                    "form of the names orik-wiki gives its own entries there"},
        FailureCase{"unsafe owner",
                    [](PkgInstall&, Json& e) { e["owner"] = ".."; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe owner '..'",
                    Download::never},
        FailureCase{"owner naming the prefix's own cache",
                    [](PkgInstall& t, Json& e) {
                        // Owner and slug together would make the module's path
                        // {prefix}/.cache/registry-keys.json, the file of pinned keys. The entry
                        // is signed for exactly these coordinates, so the refusal has to come from
                        // the name and not from the signature.
                        e["owner"] = ".cache";
                        e["slug"] = "registry-keys.json";
                        e["signature"] = t.pkgs.key.sign(".cache", "registry-keys.json", "2.2.0", e["integrity"]);
                    },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe owner '.cache'",
                    Download::never},
        FailureCase{"ownerless slug naming a prefix file",
                    [](PkgInstall& t, Json& e) {
                        t.env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
                        e.erase("owner");
                        // With no owner directory in between, this slug would name the installed
                        // state directly under the prefix.
                        e["slug"] = ".installed.json";
                    },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug '.installed.json'",
                    Download::never},
        FailureCase{"empty slug",
                    [](PkgInstall&, Json& e) {
                        // Without a name the message is put together from owner and slug, hence
                        // "acme/@2.2.0" with nothing after the slash.
                        e.erase("name");
                        e["slug"] = "";
                    },
                    "refusing to install acme/@2.2.0: the registry sent an unsafe slug ''",
                    Download::never},
        FailureCase{"unsafe version",
                    [](PkgInstall&, Json& e) { e["version"] = "1/../../../outside"; },
                    "refusing to install acme/app@1/../../../outside: the registry sent an unsafe version "
                    "'1/../../../outside'",
                    Download::never}),
    named_by_label);

// A program the install starts that cannot be started, in each way, fails
// the package in the words of its step: tar for the screening (the first
// program the run starts) naming tar and why, tar for the unpacking once it
// has told its version as an unpacking that failed, and bash for the
// install script (the system's reason alone) once the tarball is unpacked.
std::vector<FailureCase> programs_that_cannot_start() {
    // A program to make unstartable and the moment from which it is so. tar runs more than once in
    // an install, so the program's name alone does not pick out a step.
    struct Step {
        const char* what;
        const char* program;
        const char* after;  // a word of the tar run before it; none: from the start
        std::string words;  // the whole error, "{reason}" the system's
    };
    // In the last row tar keeps working through the unpacking, recognised by "xzf", and only then
    // does bash stop being startable.
    const std::vector<Step> steps = {
        {"screening", "tar", nullptr,
         "cannot inspect tarball {prefix}/.cache/acme__app-2.2.0.tgz: cannot start tar: {reason}"},
        {"unpacking", "tar", "--version", "failed to extract tarball for acme/app@2.2.0"},
        {"install script", "bash", "xzf", "{reason}"},
    };
    // Every step is paired with every way to fail, except that the process limit is left out when
    // the tests do not run as root.
    std::vector<FailureCase> cases;
    for (const Step& step : steps)
        for (Unstartable how : kEveryWayToFail) {
            // Root never meets the limit.
            if (how == Unstartable::process_limit && ::geteuid() != 0) continue;
            // Captured by value: the lambda runs in the test body, long after `steps` and the loop
            // variables are gone.
            auto arrange = [step, how](PkgInstall& t, Json&) {
                // Linux counts the process limit per user, so a user of its own keeps unrelated
                // processes out of the count.
                if (how == Unstartable::process_limit) run_as_a_user_of_its_own(t.env, {t.env.home()});
                // This object is destroyed when the lambda returns, before the install runs, so
                // what it sets up must outlast it.
                ProgramsOnPath programs(t.env, t.env.home() / "programs", {"tar", "bash"});
                if (step.after) programs.unstartable_after("tar", step.after, step.program, how);
                else programs.unstartable(step.program, how);
            };
            std::string words = step.words;
            // The reason is known here, since it depends on `how`; "{prefix}" is left for the test
            // body to fill in. The unpacking's words have no "{reason}" and stay as they are.
            if (auto at = words.find("{reason}"); at != std::string::npos)
                words.replace(at, std::string_view("{reason}").size(), start_error(how));
            // Program, way and step all go into the label, which keeps the generated test names
            // distinct.
            cases.push_back({fmt::format("{} {} for the {}", step.program, described(how), step.what), arrange,
                             words});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ProgramsThatCannotStart, PkgInstallFailure, ::testing::ValuesIn(programs_that_cannot_start()),
                         named_by_label);

// Starts from a working install, so that there are state files to preserve and an installed app
// whose dependencies the conflict hint can draw on.
TEST_F(PkgInstall, RegistryRefusalsPrintTheirEnvelopeAndWriteNothing) {
    serve_both();
    install_both();
    std::string installed = state(".installed.json"), lock = state(".lock.json");
    struct Case {
        int status;
        Json body;
    };
    // "missing" holds a number among its names and one "forbidden" element has no slug: entries of
    // an unexpected shape must neither break the refusal nor be dropped from the response that is
    // printed.
    const std::vector<Case> cases = {
        {404, {{"error", "not found"}, {"code", "PACKAGE_NOT_FOUND"}, {"missing", {"acme/gone", 5}}}},
        {403, {{"error", "forbidden"}, {"forbidden", {{{"slug", "secret/tool"}}, {{"no", "slug"}}}}}},
        {409,
         {{"error", "conflict"}, {"conflicts", {{{"slug", "acme/lib"}, {"allSpecs", {"^1.0.0", "^2.0.0"}}}}}}},
    };
    for (const Case& c : cases) {
        registry.on("POST", "/api/packages/resolve", Reply::json(c.status, c.body));
        // Forgets the requests of install_both and of the previous case, so the check for a key
        // request below speaks of this run alone.
        registry.clear_requests();
        RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
        EXPECT_EQ(r.status, 1) << c.status;
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["status"], "error") << r.err;
        // The extra parentheses keep the preprocessor from splitting the braced value at its
        // commas.
        EXPECT_EQ(e["data"], (Json{{"http_status", c.status}, {"response", c.body}})) << r.err;
        // Nothing fetched after a refusal, nothing written.
        EXPECT_TRUE(registry.requests_to("GET", "/api/signing-key").empty());
        EXPECT_EQ(state(".installed.json"), installed);
        EXPECT_EQ(state(".lock.json"), lock);
        if (c.status == 409) {
            // The installed package that declares the conflicting dependency is named.
            ASSERT_TRUE(e["hints"].is_array()) << r.err;
            // The registry reports ^1.0.0 and ^2.0.0 for acme/lib. The installed app 2.1.0
            // declares the first, so it is the one named; other hints may come before it.
            EXPECT_EQ(e["hints"].back(),
                      (Json{{"level", "info"}, {"code", "CONFLICT_DECLARER"}, {"message", "acme/app declares acme/lib@^1.0.0"}}));
        }
    }
}

TEST_F(PkgInstall, ATransportFailureOfTheResolveRequestIsAnError) {
    // Nothing is expected to listen on port 1 of the loopback address, so the request fails
    // without any HTTP answer.
    env.use_registry("http://127.0.0.1:1");
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix. The text after the address is the transport's own
    // reason and may vary, so it is not compared.
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("POST http://127.0.0.1:1/api/packages/resolve: ", 0), 0u)
        << r.err;
    // "<missing>" is what state() returns for an absent file: with no install before it, the
    // failed run must not create one.
    EXPECT_EQ(state(".installed.json"), "<missing>");
}

}  // namespace
}  // namespace orik::test
