// `pkg install` end to end against the fake registry: the files it writes,
// the output in both modes, reinstalls, and every failure leaving the state
// files as they were.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <future>
#include <memory>
#include <regex>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/package_fixture.hpp"
#include "util/fs.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Holds a registry answer until the test lets it go.
class Gate {
public:
    // The shared future is taken from `release_promise_`, which must therefore be declared before
    // `release_`, as members are initialised in declaration order. Being shared, it lets several
    // held requests wait on one release.
    Gate() : release_(release_promise_.get_future().share()) {}
    // The handler keeps a pointer to this gate and its own copy of the reply, so the gate has to
    // outlive the requests it holds. A promise can be set only once, so `call_once` lets a second
    // request through the same handler without throwing.
    FakeRegistry::Handler hold(Reply reply) {
        return [this, reply](const RecordedRequest&) {
            std::call_once(arrived_once_, [this] { arrived_promise_.set_value(); });
            release_.wait();
            return reply;
        };
    }
    // A promise hands out its future once, so this can be called only once for each gate.
    void wait_arrived() { arrived_promise_.get_future().wait(); }
    // The destructor calls this too, so the once flag makes a second call do nothing.
    void open() {
        std::call_once(open_once_, [this] { release_promise_.set_value(); });
    }
    ~Gate() { open(); }

private:
    std::promise<void> arrived_promise_, release_promise_;
    std::shared_future<void> release_;
    std::once_flag arrived_once_, open_once_;
};

// The type is left unset here, and the expected output lists this package as "app".
TestPackage lib_package() {
    TestPackage p;
    p.slug = "lib";
    p.version = "1.0.0";
    p.files = {{"lib.txt", "lib v1\n"}};
    return p;
}

// The version is written into docs/guide.md, so a test can tell from a delivered skill which
// release it came from. The script leaves marker.txt as proof that it ran and prints one line to
// each stream, which shows where its output ends up.
TestPackage app_package(const std::string& version = "2.1.0") {
    TestPackage p;
    p.slug = "app";
    p.version = version;
    p.type = "skill";
    p.files = {{"SKILL.md", "---\nname: app\n---\nRead the docs first.\n"},
               {"docs/guide.md", "# guide " + version + "\n"},
               {"install.sh", "echo installed > marker.txt\necho script out\necho script err >&2\n"}};
    p.scripts = {{"install", "./install.sh"}};
    // This dependency is what brings lib into the `list` and `why` results; the tests themselves
    // only ask for app.
    p.dependencies = {{"acme/lib", "^1.0.0"}};
    return p;
}

class PkgInstall : public ::testing::Test {
public:
    FakeRegistry registry;
    // Built from `registry`, so it must be declared after it.
    PackageFixture pkgs{registry};
    CliEnv env;
    fs::path prefix;
    Json lib_entry, app_entry;

    void SetUp() override {
        env.use_registry(registry.url());
        // The prefix sits directly under the temporary home, so a path that climbs out of the
        // prefix lands in the home, where the failure tests look for it.
        prefix = env.home() / "modules";
        env.set("ORIKPKG_PREFIX", prefix.string());
        pkgs.serve_key();
        lib_entry = pkgs.publish(lib_package());
        app_entry = pkgs.publish(app_package());
        // The registry's answer is fixed to lib and then app, dependency first. The expected
        // install list, lock order and state files all follow this order.
        pkgs.resolve_with(Json::array({lib_entry, app_entry}));
    }

    // A missing file reads as a marker text, so comparing before and after also catches a file
    // that was created or removed.
    std::string state(const char* name) const { return try_read_file(prefix / name).value_or("<missing>"); }
    fs::path skills() const { return env.home() / ".claude" / "skills"; }

    // Installs lib 1.0.0 and app 2.1.0 and checks that it worked.
    void install_both() {
        RunResult r = env.run({"pkg", "install", "acme/app"});
        // A fatal assertion leaves only this helper, not the test that called it, so the caller
        // goes on after a failure here.
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

bool is_timestamp(const Json& v) {
    // The whole text must match: UTC, with exactly three digits of milliseconds. The pattern is
    // compiled once and reused.
    static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

TEST_F(PkgInstall, TwoPackagesWithADependencyInJsonMode) {
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;

    Json expected_out = {
        {"status", "ok"},
        {"data",
         {{"installed",
           {{{"name", "acme/lib"}, {"version", "1.0.0"}, {"type", "app"}},
            {{"name", "acme/app"}, {"version", "2.1.0"}, {"type", "skill"}}}},
          {"count", 2}}},
        {"hints",
         {{{"level", "info"},
           {"code", "SKILLS_DELIVERED"},
           {"message", "acme/app installed 1 skill(s) to ~/.claude/skills: app"}}}}};
    // Comparing raw text also fixes the key order, the indentation and the final newline, which
    // comparing parsed JSON would not fully do.
    EXPECT_EQ(r.out, dump_pretty(expected_out) + "\n");
    // The script's output is captured and echoed to standard error.
    EXPECT_EQ(r.err, "script out\nscript err\n");

    // The requests: one resolve with exactly these members, the key, two tarballs.
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    // Only the package named on the command line is asked for; lib arrives through the answer. No
    // version was given, so "latest" is sent.
    EXPECT_EQ(resolves[0].body, R"({"packages":{"acme/app":"latest"},"platform":"linux"})");
    // One key request serves both packages.
    EXPECT_EQ(registry.requests_to("GET", "/api/signing-key").size(), 1u);
    EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").size(), 1u);
    EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/app-2.1.0.tgz").size(), 1u);

    // .installed.json: two-space JSON without a trailing newline, keys in order.
    std::string installed_text = state(".installed.json");
    Json installed = Json::parse(installed_text);
    EXPECT_EQ(installed_text, dump_pretty(installed));
    // These must stop the test on failure, because the expected entries below copy the same
    // timestamps. Only their form is checked, as the time itself cannot be known beforehand.
    ASSERT_TRUE(is_timestamp(installed["acme/lib"]["installedAt"])) << installed_text;
    ASSERT_TRUE(is_timestamp(installed["acme/app"]["installedAt"])) << installed_text;
    // Builds the expected entry from what the registry sent, so hashes and versions are not
    // repeated by hand. The members that depend on this install are the time and the delivered
    // skills: none for lib, "app" for the skill package.
    auto entry = [&](const Json& sent, const char* name, Json delivered) {
        return Json{{"version", sent["version"]},     {"type", sent["type"]},
                    {"owner", "acme"},                {"slug", sent["slug"]},
                    {"dependencies", sent["dependencies"]}, {"needs_sudo", false},
                    {"installedAt", installed[name]["installedAt"]}, {"integrity", sent["integrity"]},
                    {"org_id", nullptr},              {"org_name", nullptr},
                    {"dev", false},                   {"optional", false},
                    {"delivered_skills", std::move(delivered)}};
    };
    EXPECT_EQ(installed, (Json{{"acme/lib", entry(lib_entry, "acme/lib", Json::array())},
                               {"acme/app", entry(app_entry, "acme/app", {"app"})}}));

    // .lock.json: the entries as sent, the order, the lock entries, the time.
    std::string lock_text = state(".lock.json");
    Json lock = Json::parse(lock_text);
    EXPECT_EQ(lock_text, dump_pretty(lock));
    // A lock entry keeps the tarball address, which the installed entry lacks, and leaves out
    // install facts such as "installedAt" and "delivered_skills".
    auto lock_entry = [](const Json& sent) {
        return Json{{"version", sent["version"]},   {"type", sent["type"]},         {"owner", "acme"},
                    {"slug", sent["slug"]},         {"integrity", sent["integrity"]}, {"dependencies", sent["dependencies"]},
                    {"tarball", sent["tarball"]},   {"org_id", nullptr},            {"dev", false},
                    {"optional", false}};
    };
    ASSERT_TRUE(is_timestamp(lock["generatedAt"]));
    // "resolved" holds the registry's entries unchanged, signature included, while "packages"
    // holds the reduced form by name.
    EXPECT_EQ(lock, (Json{{"resolved", {lib_entry, app_entry}},
                          {"order", {"acme/lib", "acme/app"}},
                          {"packages", {{"acme/lib", lock_entry(lib_entry)}, {"acme/app", lock_entry(app_entry)}}},
                          {"generatedAt", lock["generatedAt"]}}));

    // The cache holds exactly the verified bytes; the key is pinned.
    EXPECT_EQ(read_file(prefix / ".cache" / "acme__lib-1.0.0.tgz"), pkgs.bytes_of(lib_entry));
    EXPECT_EQ(read_file(prefix / ".cache" / "acme__app-2.1.0.tgz"), pkgs.bytes_of(app_entry));
    EXPECT_EQ(Json::parse(read_file(prefix / ".cache" / "registry-keys.json")),
              (Json{{registry.url(), {{"key_id", "test-key-1"}, {"public_key", pkgs.key.public_key_base64()}}}}));

    // Module directories, the script's work, the delivered skill; no staging left.
    EXPECT_EQ(read_file(prefix / "acme" / "lib" / "lib.txt"), "lib v1\n");
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "marker.txt"), "installed\n");
    EXPECT_EQ(read_file(skills() / "app" / "SKILL.md"), "---\nname: app\n---\nRead the docs first.\n");
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    // The skill folder receives SKILL.md and docs but not the install script, which stays in the
    // module directory.
    EXPECT_FALSE(fs::exists(skills() / "app" / "install.sh"));
    std::vector<std::string> owner_dir;
    for (auto& e : fs::directory_iterator(prefix / "acme")) owner_dir.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted first. Exactly two names means
    // no staging directory stayed behind.
    std::sort(owner_dir.begin(), owner_dir.end());
    EXPECT_EQ(owner_dir, (std::vector<std::string>{"app", "lib"}));
}

TEST_F(PkgInstall, HumanModePrintsTheSummaryLineAndHintLines) {
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The script inherits both streams; the run adds its line and its hints.
    EXPECT_EQ(r.out, "script out\n2 package(s) installed. (run: orik-wiki pkg list)\n");
    EXPECT_EQ(r.err, "script err\nhint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n");
}

TEST_F(PkgInstall, ReinstallingTheSameVersionsDownloadsAndRunsNothing) {
    install_both();
    std::string installed = state(".installed.json");
    Json lock_before = Json::parse(state(".lock.json"));
    // With the marker gone, finding it again after the second run would prove that the script had
    // run.
    fs::remove(prefix / "acme" / "app" / "marker.txt");
    registry.clear_requests();

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Json out = r.out_json();
    // Packages that were already current still count, so the number is 2 although nothing was
    // downloaded.
    EXPECT_EQ(out["data"]["count"], 2);
    // The skill is still in place, so there is no delivery to report.
    EXPECT_FALSE(out.contains("hints")) << r.out;
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/app-2.1.0.tgz").empty());
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").empty());
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt")) << "the install script ran again";
    // Equal text means that even "installedAt" stays the same. The lock is compared member by
    // member below, leaving out its "generatedAt".
    EXPECT_EQ(state(".installed.json"), installed);
    Json lock = Json::parse(state(".lock.json"));
    EXPECT_EQ(lock["resolved"], lock_before["resolved"]);
    EXPECT_EQ(lock["order"], lock_before["order"]);
    EXPECT_EQ(lock["packages"], lock_before["packages"]);
}

TEST_F(PkgInstall, ADeletedSkillIsDeliveredAgainWithoutReextracting) {
    install_both();
    std::string before = Json::parse(state(".installed.json"))["acme/app"]["installedAt"];
    // Only the delivered copy is removed; the module directory it came from stays, and the skill
    // can be restored from there.
    fs::remove_all(skills() / "app");
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The exact text also shows that the install script did not run, as "script err" would
    // otherwise be here.
    EXPECT_EQ(r.err, "hint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n");
    EXPECT_TRUE(fs::exists(skills() / "app" / "SKILL.md"));
    Json installed = Json::parse(state(".installed.json"));
    // The old time is kept, so restoring a skill does not count as a new install.
    EXPECT_EQ(installed["acme/app"]["installedAt"], before);
    EXPECT_EQ(installed["acme/app"]["delivered_skills"], Json::array({"app"}));
}

TEST_F(PkgInstall, WithoutReferencesTheInstalledStateIsReplayed) {
    // An empty prefix: nothing to install, and nothing asked.
    RunResult none = env.run({"pkg", "install", "--json"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out_json(), (Json{{"status", "ok"}, {"data", {{"installed", Json::array()}, {"note", "nothing to install"}}}}));
    // With an empty prefix the command ends before it contacts the registry at all.
    EXPECT_TRUE(registry.requests().empty());

    install_both();
    // An entry whose version is not text is asked for as "latest".
    Json installed = Json::parse(state(".installed.json"));
    // A number in place of the version text. The request below then asks for lib as "latest",
    // while app keeps its installed "2.1.0" instead of moving to a newer release.
    installed["acme/lib"]["version"] = 7;
    write_file_atomic(prefix / ".installed.json", dump_pretty(installed));
    registry.clear_requests();
    ASSERT_EQ(env.run({"pkg", "install"}).status, 0);
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].body, R"({"packages":{"acme/lib":"latest","acme/app":"2.1.0"},"platform":"linux"})");
}

TEST_F(PkgInstall, ResolveRequestCarriesTheOptions) {
    // Replaces the answer from `SetUp`, so only the request matters and nothing gets installed.
    pkgs.resolve_with(Json::array());
    // `acme/x` is given twice, first as 1.0.0 and then without a version. The later one wins but
    // keeps the first position, so the body starts with "acme/x":"latest". The platform is sent as
    // typed, and `-D` becomes "includeDev".
    ASSERT_EQ(env.run({"pkg", "install", "acme/x@1.0.0", "acme/y", "acme/x", "--org", "", "--platform", "amiga", "-D"}).status, 0);
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].body,
              R"({"packages":{"acme/x":"latest","acme/y":"latest"},"platform":"amiga","org":"","includeDev":true})");
    // An empty answer still writes both files.
    EXPECT_EQ(Json::parse(state(".installed.json")), Json::object());
    EXPECT_EQ(Json::parse(state(".lock.json"))["order"], Json::array());
}

TEST_F(PkgInstall, ListAndWhyReadTheInstalledState) {
    RunResult empty = env.run({"pkg", "list", "--json"});
    EXPECT_EQ(empty.out_json()["data"], (Json{{"count", 0}, {"packages", Json::array()}}));

    install_both();
    RunResult list = env.run({"pkg", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    // "dependencies" is a count here, not the map kept in the state file: 0 for lib and 1 for app.
    EXPECT_EQ(list.out_json()["data"],
              (Json{{"count", 2},
                    {"packages",
                     {{{"name", "acme/lib"}, {"version", "1.0.0"}, {"type", "app"}, {"owner", "acme"}, {"dependencies", 0}},
                      {{"name", "acme/app"}, {"version", "2.1.0"}, {"type", "skill"}, {"owner", "acme"}, {"dependencies", 1}}}}}));

    // A bare slug is matched to the installed acme/lib. Each dependent is a chain that starts at
    // the package requiring it and ends at the one asked about.
    RunResult why = env.run({"pkg", "why", "lib", "--json"});
    ASSERT_EQ(why.status, 0) << why.err;
    EXPECT_EQ(why.out_json()["data"], (Json{{"package", "acme/lib"},
                                           {"reason", "required by 1 installed package(s)"},
                                           {"dependents", Json::array({Json::array({"acme/app", "acme/lib"})})}}));
    // Nothing depends on app, so the reason changes and the list is empty.
    RunResult direct = env.run({"pkg", "why", "acme/app"});
    EXPECT_EQ(direct.out, dump_pretty(Json{{"package", "acme/app"},
                                          {"reason", "installed directly (no other installed package depends on it)"},
                                          {"dependents", Json::array()}}) + "\n");

    RunResult missing = env.run({"pkg", "why", "nope/x", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err_json()["data"]["error"], "nope/x is not installed");
}

// A failing install must leave both state files exactly as they were.
struct FailureCase {
    const char* label;
    std::function<void(PkgInstall&, Json& entry)> arrange;  // changes app 2.2.0's entry or the registry
    std::string expected_error;                             // "{url}" and "{prefix}" are filled in
    // False where the new release has already replaced the old module when the failure comes, so
    // the old marker.txt is gone.
    bool old_module_kept = true;
};

class PkgInstallFailure : public PkgInstall, public ::testing::WithParamInterface<FailureCase> {};

// Installs 2.1.0, offers a 2.2.0 spoiled by the case, and checks that the upgrade fails with the
// exact message and no trace in the state files, the pins or the delivered skill.
TEST_P(PkgInstallFailure, EndsWithTheErrorAndLeavesTheStateFiles) {
    install_both();
    // The snapshots are taken after the good install, so they hold real content and not the text
    // for a missing file.
    std::string installed = state(".installed.json"), lock = state(".lock.json"),
                pins = state(".cache/registry-keys.json");
    // The version has to differ from the installed one, since reinstalling the same version
    // downloads nothing and would skip most of the checks under test.
    Json upgrade = pkgs.publish(app_package("2.2.0"));
    // Saved before the case may overwrite it, because the integrity message has to name the hash
    // the downloaded bytes really have.
    std::string actual = upgrade["integrity"];
    GetParam().arrange(*this, upgrade);
    // Set after `arrange`, so the answer carries the case's changes.
    if (!upgrade.is_null()) pkgs.resolve_with(Json::array({lib_entry, upgrade}));

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1) << r.out;
    std::string expected = GetParam().expected_error;
    // The address, the prefix and the hash differ from run to run, so they are filled into the
    // expected text here. The inner loop replaces repeated placeholders as well.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{url}", registry.url()},
                              {"{prefix}", prefix.string()},
                              {"{actual}", actual}})
        for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
            expected.replace(at, key.size(), value);
    EXPECT_EQ(r.err_json()["data"]["error"], expected) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(state(".installed.json"), installed);
    EXPECT_EQ(state(".lock.json"), lock);
    EXPECT_EQ(state(".cache/registry-keys.json"), pins);
    // marker.txt was written by the 2.1.0 script, so it tells whether the old module directory
    // survived.
    EXPECT_EQ(fs::exists(prefix / "acme" / "app" / "marker.txt"), GetParam().old_module_kept);
    // Still 2.1.0 in each case, the failing script included, so skills are delivered only after
    // the install script succeeds.
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    for (auto& e : fs::directory_iterator(prefix / "acme"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    // The unsafe slug `../../outside` under {prefix}/acme would resolve to this path: one step up
    // is the prefix, the next is its parent.
    EXPECT_FALSE(fs::exists(prefix.parent_path() / "outside"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PkgInstallFailure,
    ::testing::Values(
        FailureCase{"integrity",
                    [](PkgInstall&, Json& e) { e["integrity"] = "sha256-" + std::string(64, '0'); },
                    "integrity check failed for acme/app@2.2.0: expected sha256-" + std::string(64, '0') + ", got "
                    "{actual}"},
        FailureCase{"signature",
                    [](PkgInstall&, Json& e) {
                        TestSigningKey other;
                        // Signed over the right values by a different key, while the entry's key
                        // id is left alone. The key id check passes and the signature check has to
                        // catch it.
                        e["signature"] = other.sign("acme", "app", "2.2.0", e["integrity"]);
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"tampered coordinates",
                    [](PkgInstall& t, Json& e) {
                        // The pinned key made this signature, but for 2.1.9. The entry says 2.2.0,
                        // so it fails because the version is part of the signed text.
                        e["signature"] = t.pkgs.key.sign("acme", "app", "2.1.9", e["integrity"]);
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"entry signed by another key",
                    [](PkgInstall&, Json& e) { e["signing_key_id"] = "other-key"; },
                    "signing-key mismatch for acme/app@2.2.0: signed by other-key, pinned key is test-key-1"},
        FailureCase{"registry key changed",
                    [](PkgInstall& t, Json&) {
                        // The earlier install has already pinned test-key-1, so the new answer
                        // conflicts with the pin. The pin file must come through unchanged.
                        t.registry.on("GET", "/api/signing-key",
                                      Reply::json(200, Json{{"key_id", "rotated-key"}, {"public_key", "AAAA"}}));
                    },
                    "registry signing key for {url} changed (pinned test-key-1, now rotated-key). If this is "
                    "intentional, delete {prefix}/.cache/registry-keys.json; otherwise you may be under attack."},
        FailureCase{"unsigned",
                    [](PkgInstall&, Json& e) { e.erase("signature"); },
                    "refusing to install acme/app@2.2.0: release is not signed (pass --allow-unsigned to override)"},
        FailureCase{"hostile tarball",
                    [](PkgInstall& t, Json& e) {
                        TestPackage p = app_package("2.2.0");
                        // From inside docs, one step up is still the package and the second leaves
                        // it. Publishing again yields an entry for these exact bytes, so the
                        // refusal comes from the link and not from the hash.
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
                        // This script writes no marker.txt, and the new module directory has
                        // replaced the old one by the time it exits with 3. That is why this case
                        // expects the marker to be gone.
                        p.files["install.sh"] = "exit 3\n";
                        e = t.pkgs.publish(p);
                    },
                    "script exited with exit status: 3: {prefix}/acme/app/install.sh", false},
        FailureCase{"download refused",
                    [](PkgInstall& t, Json& e) {
                        // The entry stays valid and only its download is refused, so the message
                        // reports the HTTP status and not the registry's "gone".
                        t.registry.on("GET", e["tarball"].get<std::string>(), Reply::json(404, {{"error", "gone"}}));
                    },
                    "download failed for acme/app@2.2.0: HTTP 404"},
        FailureCase{"no tarball address",
                    [](PkgInstall&, Json& e) { e["tarball"] = ""; },
                    "acme/app@2.2.0: resolver returned no tarball URL"},
        FailureCase{"unsafe slug",
                    [](PkgInstall&, Json& e) { e["slug"] = "../../outside"; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug '../../outside'"},
        FailureCase{"unsafe owner",
                    [](PkgInstall&, Json& e) { e["owner"] = ".."; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe owner '..'"},
        FailureCase{"empty slug",
                    [](PkgInstall&, Json& e) {
                        // Without "name" the package is shown as owner, slash and slug, which
                        // gives the "acme/" in the message. The unsafe slug case keeps "name" and
                        // is therefore shown as acme/app.
                        e.erase("name");
                        e["slug"] = "";
                    },
                    "refusing to install acme/@2.2.0: the registry sent an unsafe slug ''"},
        FailureCase{"unsafe version",
                    [](PkgInstall&, Json& e) { e["version"] = "1/../../../outside"; },
                    "refusing to install acme/app@1/../../../outside: the registry sent an unsafe version "
                    "'1/../../../outside'"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        // Test names may hold only letters, digits and underscores, so "tampered coordinates"
        // becomes "tampered_coordinates". Labels must still differ after this change, as duplicate
        // names are rejected. The cast in the loop is needed because `isalnum` is undefined for
        // negative values.
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
}  // namespace orik::test
