// `pkg install` end to end against the fake registry: the files it writes,
// the output in both modes, reinstalls, and every failure leaving the state
// files as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/package_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/registry_test.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Holds a registry answer until the test lets it go.
class Gate {
public:
    Gate() : release_(release_promise_.get_future().share()) {}
    FakeRegistry::Handler hold(Reply reply) {
        return [this, reply](const RecordedRequest&) {
            std::call_once(arrived_once_, [this] { arrived_promise_.set_value(); });
            release_.wait();
            return reply;
        };
    }
    void wait_arrived() { arrived_promise_.get_future().wait(); }
    void open() {
        std::call_once(open_once_, [this] { release_promise_.set_value(); });
    }
    ~Gate() { open(); }

private:
    std::promise<void> arrived_promise_, release_promise_;
    std::shared_future<void> release_;
    std::once_flag arrived_once_, open_once_;
};

TestPackage lib_package() {
    TestPackage p;
    p.slug = "lib";
    p.version = "1.0.0";
    p.files = {{"lib.txt", "lib v1\n"}};
    return p;
}

TestPackage app_package(const std::string& version = "2.1.0") {
    TestPackage p;
    p.slug = "app";
    p.version = version;
    p.type = "skill";
    p.files = {{"SKILL.md", "---\nname: app\n---\nRead the docs first.\n"},
               {"docs/guide.md", "# guide " + version + "\n"},
               {"install.sh", "echo installed > marker.txt\necho script out\necho script err >&2\n"}};
    p.scripts = {{"install", "./install.sh"}};
    p.dependencies = {{"acme/lib", "^1.0.0"}};
    return p;
}

class PkgInstall : public RegistryTest {
public:
    // The failure cases arrange the registry and the environment from outside.
    using RegistryTest::env;
    using RegistryTest::registry;
    PackageFixture pkgs{registry};
    fs::path prefix;
    Json lib_entry, app_entry;

    void SetUp() override {
        RegistryTest::SetUp();
        prefix = env.home() / "modules";
        env.set("ORIKPKG_PREFIX", prefix.string());
        pkgs.serve_key();
        lib_entry = pkgs.publish(lib_package());
        app_entry = pkgs.publish(app_package());
        pkgs.resolve_with(Json::array({lib_entry, app_entry}));
    }

    std::string state(const char* name) const { return try_read_file(prefix / name).value_or("<missing>"); }
    fs::path skills() const { return env.home() / ".claude" / "skills"; }

    // Installs lib 1.0.0 and app 2.1.0 and checks that it worked.
    void install_both() {
        RunResult r = env.run({"pkg", "install", "acme/app"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

bool is_timestamp(const Json& v) {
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
    EXPECT_EQ(r.out, dump_pretty(expected_out) + "\n");
    // The script's output is captured and echoed to standard error.
    EXPECT_EQ(r.err, "script out\nscript err\n");

    // The requests: one resolve with exactly these members, the key, two tarballs.
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].body, R"({"packages":{"acme/app":"latest"},"platform":"linux"})");
    EXPECT_EQ(registry.requests_to("GET", "/api/signing-key").size(), 1u);
    EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").size(), 1u);
    EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/app-2.1.0.tgz").size(), 1u);

    // .installed.json: two-space JSON without a trailing newline, keys in order.
    std::string installed_text = state(".installed.json");
    Json installed = Json::parse(installed_text);
    EXPECT_EQ(installed_text, dump_pretty(installed));
    ASSERT_TRUE(is_timestamp(installed["acme/lib"]["installedAt"])) << installed_text;
    ASSERT_TRUE(is_timestamp(installed["acme/app"]["installedAt"])) << installed_text;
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
    auto lock_entry = [](const Json& sent) {
        return Json{{"version", sent["version"]},   {"type", sent["type"]},         {"owner", "acme"},
                    {"slug", sent["slug"]},         {"integrity", sent["integrity"]}, {"dependencies", sent["dependencies"]},
                    {"tarball", sent["tarball"]},   {"org_id", nullptr},            {"dev", false},
                    {"optional", false}};
    };
    ASSERT_TRUE(is_timestamp(lock["generatedAt"]));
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
    EXPECT_FALSE(fs::exists(skills() / "app" / "install.sh"));
    std::vector<std::string> owner_dir;
    for (auto& e : fs::directory_iterator(prefix / "acme")) owner_dir.push_back(e.path().filename().string());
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
    fs::remove(prefix / "acme" / "app" / "marker.txt");
    // Staging directories a killed run left behind go even when nothing is reinstalled.
    fs::create_directories(prefix / "acme" / "app.tmp-999999" / "half");
    fs::create_directories(prefix / "acme" / "lib.tmp-999998-old");
    registry.clear_requests();

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Json out = r.out_json();
    EXPECT_EQ(out["data"]["count"], 2);
    EXPECT_FALSE(out.contains("hints")) << r.out;
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/app-2.1.0.tgz").empty());
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").empty());
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt")) << "the install script ran again";
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app.tmp-999999"));
    EXPECT_FALSE(fs::exists(prefix / "acme" / "lib.tmp-999998-old"));
    EXPECT_EQ(state(".installed.json"), installed);
    Json lock = Json::parse(state(".lock.json"));
    EXPECT_EQ(lock["resolved"], lock_before["resolved"]);
    EXPECT_EQ(lock["order"], lock_before["order"]);
    EXPECT_EQ(lock["packages"], lock_before["packages"]);
}

// The lock a run writes keeps what the previous one listed: a package already
// there replaces the first element of its name and keeps its place in
// "order"; a new one is appended; other members are not carried over.
TEST_F(PkgInstall, TheLockKeepsItsEarlierEntriesAndTheirPlaces) {
    fs::create_directories(prefix);
    Json dup = {{"name", "acme/lib"}, {"version", "0.1.0"}};
    Json previous = {{"resolved", {{{"name", "acme/lib"}, {"version", "0.9.0"}}, dup, {{"name", "z/other"}}, "junk"}},
                     {"order", {"z/other", "acme/lib", 7}},
                     {"packages", {{"z/other", {{"version", "3.0.0"}}}}},
                     {"extra", true}};
    write_file_atomic(prefix / ".lock.json", previous.dump());
    install_both();
    Json lock = Json::parse(state(".lock.json"));
    EXPECT_EQ(lock["resolved"], Json::array({lib_entry, dup, {{"name", "z/other"}}, "junk", app_entry}));
    EXPECT_EQ(lock["order"], Json::array({"z/other", "acme/lib", 7, "acme/app"}));
    EXPECT_EQ(lock["packages"]["z/other"], previous["packages"]["z/other"]);
    EXPECT_FALSE(lock.contains("extra"));
}

TEST_F(PkgInstall, ADeletedSkillIsDeliveredAgainWithoutReextracting) {
    install_both();
    std::string before = Json::parse(state(".installed.json"))["acme/app"]["installedAt"];
    fs::remove_all(skills() / "app");
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "hint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n");
    EXPECT_TRUE(fs::exists(skills() / "app" / "SKILL.md"));
    Json installed = Json::parse(state(".installed.json"));
    EXPECT_EQ(installed["acme/app"]["installedAt"], before);
    EXPECT_EQ(installed["acme/app"]["delivered_skills"], Json::array({"app"}));
}

TEST_F(PkgInstall, WithoutReferencesTheInstalledStateIsReplayed) {
    // An empty prefix: nothing to install, and nothing asked.
    RunResult none = env.run({"pkg", "install", "--json"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out_json(), (Json{{"status", "ok"}, {"data", {{"installed", Json::array()}, {"note", "nothing to install"}}}}));
    EXPECT_TRUE(registry.requests().empty());

    install_both();
    // An entry whose version is not text is asked for as "latest".
    Json installed = Json::parse(state(".installed.json"));
    installed["acme/lib"]["version"] = 7;
    write_file_atomic(prefix / ".installed.json", dump_pretty(installed));
    registry.clear_requests();
    ASSERT_EQ(env.run({"pkg", "install"}).status, 0);
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].body, R"({"packages":{"acme/lib":"latest","acme/app":"2.1.0"},"platform":"linux"})");
}

TEST_F(PkgInstall, RequestsCarryTheClientHeadersAndTheTarballAddressAsSent) {
    env.set("ORIK_RAVU_TOKEN", "tok-1");
    // A tarball address with a query of its own reaches the registry unchanged.
    Json app = app_entry;
    app["tarball"] = app["tarball"].get<std::string>() + "?sig=a%2Fb&x=1";
    pkgs.resolve_with(Json::array({lib_entry, app}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/app", "--json"}).status, 0);

    struct Expect {
        const char* method;
        std::string path;
        std::optional<std::string> content_type;
    };
    const std::vector<Expect> expected = {
        {"POST", "/api/packages/resolve", "application/json"},
        {"GET", "/api/signing-key", "application/json"},
        {"GET", "/tarballs/acme/lib-1.0.0.tgz", std::nullopt},
        {"GET", "/tarballs/acme/app-2.1.0.tgz", std::nullopt},
    };
    auto requests = registry.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RecordedRequest& req = requests[i];
        EXPECT_EQ(req.method, expected[i].method) << i;
        EXPECT_EQ(req.path, expected[i].path) << i;
        EXPECT_EQ(req.header("content-type"), expected[i].content_type) << req.path;
        EXPECT_EQ(req.header("authorization"), "Bearer tok-1") << req.path;
        EXPECT_EQ(req.header("x-orik-platform"), "linux-x64") << req.path;
        EXPECT_EQ(req.header("user-agent"), "orik-wiki-cli/1.0.82") << req.path;
    }
    EXPECT_EQ(requests[3].target, "/tarballs/acme/app-2.1.0.tgz?sig=a%2Fb&x=1");
    EXPECT_EQ(Json::parse(state(".lock.json"))["packages"]["acme/app"]["tarball"], app["tarball"]);
}

TEST_F(PkgInstall, AFailureMidRunLeavesEarlierPackagesUnpackedButUnrecorded) {
    TestPackage third = lib_package();
    third.slug = "third";
    Json bad_app = app_entry;
    bad_app["integrity"] = "sha256-" + std::string(64, '0');
    pkgs.resolve_with(Json::array({lib_entry, bad_app, pkgs.publish(third)}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("integrity check failed for acme/app@2.1.0: ", 0),
              0u)
        << r.err;
    EXPECT_EQ(read_file(prefix / "acme" / "lib" / "lib.txt"), "lib v1\n");
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app"));
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/third-1.0.0.tgz").empty()) << "the run ends at the failure";
    EXPECT_EQ(state(".installed.json"), "<missing>");
    EXPECT_EQ(state(".lock.json"), "<missing>");
}

TEST_F(PkgInstall, ResolveRequestCarriesTheOptions) {
    pkgs.resolve_with(Json::array());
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
    EXPECT_EQ(list.out_json()["data"],
              (Json{{"count", 2},
                    {"packages",
                     {{{"name", "acme/lib"}, {"version", "1.0.0"}, {"type", "app"}, {"owner", "acme"}, {"dependencies", 0}},
                      {{"name", "acme/app"}, {"version", "2.1.0"}, {"type", "skill"}, {"owner", "acme"}, {"dependencies", 1}}}}}));

    RunResult why = env.run({"pkg", "why", "lib", "--json"});
    ASSERT_EQ(why.status, 0) << why.err;
    EXPECT_EQ(why.out_json()["data"], (Json{{"package", "acme/lib"},
                                           {"reason", "required by 1 installed package(s)"},
                                           {"dependents", Json::array({Json::array({"acme/app", "acme/lib"})})}}));
    RunResult direct = env.run({"pkg", "why", "acme/app"});
    EXPECT_EQ(direct.out, dump_pretty(Json{{"package", "acme/app"},
                                          {"reason", "installed directly (no other installed package depends on it)"},
                                          {"dependents", Json::array()}}) + "\n");

    RunResult missing = env.run({"pkg", "why", "nope/x", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err_json()["data"]["error"], "nope/x is not installed");
}

TEST_F(PkgInstall, ListAndWhyTakeMalformedStateAsItComes) {
    fs::create_directories(prefix);
    write_file_atomic(prefix / ".installed.json", dump_pretty(Json{
        {"x/a", {{"slug", "tool"}, {"dependencies", {1, 2}}, {"type", 5}}},
        {"b", "text"},
        {"y/c", {{"slug", "tool"}, {"version", "1"}, {"dependencies", {{"x/a", "1"}, {"y/c", "2"}}}}}}));
    RunResult list = env.run({"pkg", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out_json()["data"],
              (Json{{"count", 3},
                    {"packages",
                     {{{"name", "x/a"}, {"version", nullptr}, {"type", 5}, {"owner", nullptr}, {"dependencies", 0}},
                      {{"name", "b"}, {"version", nullptr}, {"type", nullptr}, {"owner", nullptr}, {"dependencies", 0}},
                      {{"name", "y/c"}, {"version", "1"}, {"type", nullptr}, {"owner", nullptr}, {"dependencies", 2}}}}}));

    // Two owners of the slug: no guess. A package naming itself is its own dependent.
    RunResult ambiguous = env.run({"pkg", "why", "tool", "--json"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err_json()["data"]["error"], "tool is not installed");
    RunResult self = env.run({"pkg", "why", "y/c", "--json"});
    ASSERT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(self.out_json()["data"], (Json{{"package", "y/c"},
                                            {"reason", "required by 1 installed package(s)"},
                                            {"dependents", Json::array({Json::array({"y/c", "y/c"})})}}));
    EXPECT_TRUE(registry.requests().empty());
}

// A failing install must leave both state files exactly as they were.
struct FailureCase {
    const char* label;
    std::function<void(PkgInstall&, Json& entry)> arrange;  // changes app 2.2.0's entry or the registry
    std::string expected_error;                             // "{url}" and "{prefix}" are filled in
    bool old_module_kept = true;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class PkgInstallFailure : public PkgInstall, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PkgInstallFailure, EndsWithTheErrorAndLeavesTheStateFiles) {
    install_both();
    std::string installed = state(".installed.json"), lock = state(".lock.json"),
                pins = state(".cache/registry-keys.json");
    Json upgrade = pkgs.publish(app_package("2.2.0"));
    std::string actual = upgrade["integrity"];
    GetParam().arrange(*this, upgrade);
    if (!upgrade.is_null()) pkgs.resolve_with(Json::array({lib_entry, upgrade}));

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1) << r.out;
    std::string expected = GetParam().expected_error;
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
    EXPECT_EQ(fs::exists(prefix / "acme" / "app" / "marker.txt"), GetParam().old_module_kept);
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    for (const fs::path& dir : {prefix / "acme", prefix / ".cache"})
        for (auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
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
                        e["signature"] = other.sign("acme", "app", "2.2.0", e["integrity"]);
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"tampered coordinates",
                    [](PkgInstall& t, Json& e) {
                        e["signature"] = t.pkgs.key.sign("acme", "app", "2.1.9", e["integrity"]);
                    },
                    "signature verification FAILED for acme/app@2.2.0: refusing to install"},
        FailureCase{"entry signed by another key",
                    [](PkgInstall&, Json& e) { e["signing_key_id"] = "other-key"; },
                    "signing-key mismatch for acme/app@2.2.0: signed by other-key, pinned key is test-key-1"},
        FailureCase{"registry key changed",
                    [](PkgInstall& t, Json&) {
                        t.registry.on("GET", "/api/signing-key",
                                      Reply::json(200, Json{{"key_id", "rotated-key"}, {"public_key", "AAAA"}}));
                    },
                    "registry signing key for {url} changed (pinned test-key-1, now rotated-key). If this is "
                    "intentional, delete {prefix}/.cache/registry-keys.json; otherwise you may be under attack."},
        FailureCase{"no integrity, signature still checked with the override",
                    [](PkgInstall& t, Json& e) {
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
                        p.files["install.sh"] = "exit 3\n";
                        e = t.pkgs.publish(p);
                    },
                    "script exited with exit status: 3: {prefix}/acme/app/install.sh"},
        FailureCase{"download refused",
                    [](PkgInstall& t, Json& e) {
                        t.registry.on("GET", e["tarball"].get<std::string>(), Reply::json(404, {{"error", "gone"}}));
                    },
                    "download failed for acme/app@2.2.0: HTTP 404"},
        FailureCase{"tarball that never ends",
                    [](PkgInstall& t, Json& e) {
                        t.env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
                        t.registry.on("GET", e["tarball"].get<std::string>(), Reply::endless_body());
                    },
                    "reading bytes from {url}/tarballs/acme/app-2.2.0.tgz: the answer passed the 64 KiB cap for "
                    "package tarballs"},
        FailureCase{"tarball address naming another host",
                    [](PkgInstall&, Json& e) { e["tarball"] = "@127.0.0.2:1/x.tgz"; },
                    "refusing to send a request: a registry path must begin with \"/\": \"@127.0.0.2:1/x.tgz\""},
        FailureCase{"no tarball address",
                    [](PkgInstall&, Json& e) { e["tarball"] = ""; },
                    "acme/app@2.2.0: resolver returned no tarball URL"},
        FailureCase{"unsafe slug",
                    [](PkgInstall&, Json& e) { e["slug"] = "../../outside"; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug '../../outside'"},
        FailureCase{"unsafe owner",
                    [](PkgInstall&, Json& e) { e["owner"] = ".."; },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe owner '..'"},
        FailureCase{"owner naming the prefix's own cache",
                    [](PkgInstall& t, Json& e) {
                        e["owner"] = ".cache";
                        e["slug"] = "registry-keys.json";
                        e["signature"] = t.pkgs.key.sign(".cache", "registry-keys.json", "2.2.0", e["integrity"]);
                    },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe owner '.cache'"},
        FailureCase{"ownerless slug naming a prefix file",
                    [](PkgInstall& t, Json& e) {
                        t.env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
                        e.erase("owner");
                        e["slug"] = ".installed.json";
                    },
                    "refusing to install acme/app@2.2.0: the registry sent an unsafe slug '.installed.json'"},
        FailureCase{"empty slug",
                    [](PkgInstall&, Json& e) {
                        e.erase("name");
                        e["slug"] = "";
                    },
                    "refusing to install acme/@2.2.0: the registry sent an unsafe slug ''"},
        FailureCase{"unsafe version",
                    [](PkgInstall&, Json& e) { e["version"] = "1/../../../outside"; },
                    "refusing to install acme/app@1/../../../outside: the registry sent an unsafe version "
                    "'1/../../../outside'"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        std::string name = info.param.label;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(PkgInstall, RegistryRefusalsPrintTheirEnvelopeAndWriteNothing) {
    install_both();
    std::string installed = state(".installed.json"), lock = state(".lock.json");
    struct Case {
        int status;
        Json body;
    };
    const std::vector<Case> cases = {
        {404, {{"error", "not found"}, {"code", "PACKAGE_NOT_FOUND"}, {"missing", {"acme/gone", 5}}}},
        {403, {{"error", "forbidden"}, {"forbidden", {{{"slug", "secret/tool"}}, {{"no", "slug"}}}}}},
        {409,
         {{"error", "conflict"}, {"conflicts", {{{"slug", "acme/lib"}, {"allSpecs", {"^1.0.0", "^2.0.0"}}}}}}},
    };
    for (const Case& c : cases) {
        registry.on("POST", "/api/packages/resolve", Reply::json(c.status, c.body));
        registry.clear_requests();
        RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
        EXPECT_EQ(r.status, 1) << c.status;
        EXPECT_EQ(r.out, "");
        Json e = r.err_json();
        EXPECT_EQ(e["status"], "error") << r.err;
        EXPECT_EQ(e["data"], (Json{{"http_status", c.status}, {"response", c.body}})) << r.err;
        // Nothing fetched after a refusal, nothing written.
        EXPECT_TRUE(registry.requests_to("GET", "/api/signing-key").empty());
        EXPECT_EQ(state(".installed.json"), installed);
        EXPECT_EQ(state(".lock.json"), lock);
        if (c.status == 409) {
            // The installed package that declares the conflicting dependency is named.
            ASSERT_TRUE(e["hints"].is_array()) << r.err;
            EXPECT_EQ(e["hints"].back(),
                      (Json{{"level", "info"}, {"code", "CONFLICT_DECLARER"}, {"message", "acme/app declares acme/lib@^1.0.0"}}));
        }
    }
}

TEST_F(PkgInstall, ATransportFailureOfTheResolveRequestIsAnError) {
    env.use_registry("http://127.0.0.1:1");
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("POST http://127.0.0.1:1/api/packages/resolve: ", 0), 0u)
        << r.err;
    EXPECT_EQ(state(".installed.json"), "<missing>");
}

TEST_F(PkgInstall, AnOptionalPackageThatFailsIsSkipped) {
    TestPackage broken = lib_package();
    broken.slug = "extra";
    broken.optional = true;
    Json extra = pkgs.publish(broken);
    extra["integrity"] = "sha256-" + std::string(64, 'f');
    pkgs.resolve_with(Json::array({extra, lib_entry}));
    RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("skip optional acme/extra: integrity check failed for acme/extra@1.0.0: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out_json()["data"]["count"], 1);
    Json lock = Json::parse(state(".lock.json"));
    EXPECT_EQ(lock["order"], Json::array({"acme/lib"}));
    EXPECT_EQ(lock["resolved"], Json::array({lib_entry}));
}

TEST_F(PkgInstall, ScriptsRunUnderARelativePrefix) {
    // The prefix is relative to the working directory; the script still runs
    // from its module directory by an absolute path.
    fs::create_directories(env.home() / "work");
    env.set_cwd(env.home() / "work");
    env.set("ORIKPKG_PREFIX", "mods");
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "work" / "mods" / "acme" / "app" / "marker.txt"), "installed\n");
    EXPECT_TRUE(fs::exists(env.home() / "work" / "mods" / ".installed.json"));

    env.set("ORIKPKG_PREFIX", "");
    r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "work" / "acme" / "app" / "marker.txt"), "installed\n");
    EXPECT_TRUE(fs::exists(env.home() / "work" / ".lock.json"));
}

TEST_F(PkgInstall, APrefixReachedThroughALinkStillContainsAMissingScript) {
    fs::create_directories(env.home() / "real");
    fs::create_directory_symlink(env.home() / "real", env.home() / "link");
    env.set("ORIKPKG_PREFIX", (env.home() / "link" / "mods").string());
    TestPackage p = app_package();
    p.scripts = {{"install", "./install.sh"}, {"postinstall", "missing.sh"}};
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "real" / "mods" / "acme" / "app" / "marker.txt"), "installed\n");
}

TEST_F(PkgInstall, ScriptSwitchesAndSudo) {
    // A stub sudo records how it was called and runs the rest.
    TempDir bin;
    bin.write("sudo", "#!/bin/sh\necho \"$@\" >> \"$HOME/sudo.log\"\nexec \"$@\"\n");
    fs::permissions(bin / "sudo", fs::perms::owner_all);
    env.set("PATH", (bin.path()).string() + ":/usr/bin:/bin");
    TestPackage p = app_package();
    p.needs_sudo = true;
    p.scripts = {{"install", "././install.sh"}, {"postinstall", "missing.sh"}};
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "skipped acme/app install script: needs root. Re-run with --allow-sudo (or ORIK_RAVU_ALLOW_SUDO=1).\n"
              "skipped acme/app postinstall script: needs root. Re-run with --allow-sudo (or ORIK_RAVU_ALLOW_SUDO=1).\n");
    EXPECT_TRUE(Json::parse(state(".installed.json"))["acme/app"]["needs_sudo"].get<bool>());
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt"));

    fs::remove(prefix / ".installed.json");
    env.set("ORIK_RAVU_ALLOW_SUDO", "1");
    r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(env.home() / "sudo.log"), "bash " + (prefix / "acme" / "app" / "install.sh").string() + "\n");
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "marker.txt"), "installed\n");

    fs::remove(prefix / ".installed.json");
    fs::remove(prefix / "acme" / "app" / "marker.txt");
    env.set("ORIKPKG_IGNORE_SCRIPTS", "1");
    r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt"));
    EXPECT_TRUE(fs::exists(skills() / "app" / "SKILL.md")) << "skills are delivered without scripts too";
}

TEST_F(PkgInstall, AScriptPathOutsideTheModuleIsRefused) {
    TestPackage p = app_package();
    p.scripts = {{"install", "../lib/lib.txt"}};
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(p)}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "install script path '../lib/lib.txt' escapes the module directory");
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app"));
    EXPECT_EQ(read_file(prefix / "acme" / "lib" / "lib.txt"), "lib v1\n");
}

// Installed as root, tar restores what the archive says unless told not to:
// a foreign owner, set-id bits and a world-writable package root.
TEST_F(PkgInstall, UnpackedFilesKeepNoForeignOwnerOrSpecialModeBits) {
    TempDir work;
    fs::create_directories(work / "pkg/bin");
    work.write("pkg/bin/tool", "#!/bin/sh\n");
    ::chmod((work / "pkg/bin/tool").c_str(), 06777);
    ::chmod((work / "pkg").c_str(), 0777);
    ProcessOptions quiet;
    quiet.capture_stdout = quiet.capture_stderr = true;
    ASSERT_TRUE(run_process({"tar", "czf", (work / "t.tgz").string(), "--owner=+4321", "--group=+4321", "-C",
                             (work / "pkg").string(), "."},
                            quiet)
                    .success());
    TestPackage p;
    p.slug = "odd";
    pkgs.resolve_with(Json::array({pkgs.publish_bytes(p, read_file(work / "t.tgz"))}));

    mode_t old_mask = ::umask(022);
    RunResult r = env.run({"pkg", "install", "acme/odd"});
    ::umask(old_mask);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const fs::path& path : {prefix / "acme" / "odd", prefix / "acme" / "odd" / "bin" / "tool"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_IWOTH), 0u) << path << std::oct << " mode " << st.st_mode;
    }
}

TEST_F(PkgInstall, UnsignedInstallsNeedTheOverride) {
    TestPackage p = lib_package();
    p.owner = "";
    Json bare = pkgs.publish(p);
    bare.erase("owner");
    bare.erase("name");
    bare.erase("signature");
    bare.erase("integrity");
    pkgs.resolve_with(Json::array({bare}));
    RunResult r = env.run({"pkg", "install", "lib", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "refusing to install lib@1.0.0: no trusted integrity hash (pass --allow-unsigned to override)");

    env.set("ORIKPKG_ALLOW_UNSIGNED", "true");  // only "1" counts
    EXPECT_EQ(env.run({"pkg", "install", "lib"}).status, 1);
    env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
    r = env.run({"pkg", "install", "lib", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without an owner the package sits directly in the prefix.
    EXPECT_EQ(read_file(prefix / "lib" / "lib.txt"), "lib v1\n");
    EXPECT_TRUE(fs::exists(prefix / ".cache" / "lib-1.0.0.tgz"));
    EXPECT_EQ(Json::parse(state(".installed.json"))["lib"]["owner"], nullptr);
}

TEST_F(PkgInstall, ASignedReleaseWithoutAHashIsNotOfferedAnOverrideThatCannotWork) {
    Json signed_entry = lib_entry;
    signed_entry.erase("integrity");
    pkgs.resolve_with(Json::array({signed_entry}));
    RunResult r = env.run({"pkg", "install", "acme/lib", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "refusing to install acme/lib@1.0.0: no trusted integrity hash");
    // The override indeed only moves the refusal to the signature check.
    env.set("ORIKPKG_ALLOW_UNSIGNED", "1");
    r = env.run({"pkg", "install", "acme/lib", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "signature verification FAILED for acme/lib@1.0.0: refusing to install");
}

TEST_F(PkgInstall, TheSigningKeyComesFromThePinWhenTheRegistryGivesNone) {
    // No pin and no usable key: nothing can be verified.
    registry.on("GET", "/api/signing-key", Reply::json(404, {{"error", "not found"}}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"],
              "cannot verify acme/lib@1.0.0: registry signing key unavailable (pass --allow-unsigned to override)");
    EXPECT_EQ(state(".installed.json"), "<missing>");
    EXPECT_EQ(state(".cache/registry-keys.json"), "<missing>");

    // Once pinned, an answer without "public_key" leaves the pin in charge.
    pkgs.serve_key();
    install_both();
    std::string pins = state(".cache/registry-keys.json");
    registry.on("GET", "/api/signing-key", Reply::json(200, {{"key_id", "test-key-1"}}));
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app_package("2.2.0"))}));
    r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json::parse(state(".installed.json"))["acme/app"]["version"], "2.2.0");
    EXPECT_EQ(state(".cache/registry-keys.json"), pins);
}

TEST_F(PkgInstall, TwoProcessesSerialiseOnTheInstallLock) {
    // The first install holds the lock while its download is held back.
    Gate gate;
    registry.on("GET", lib_entry["tarball"].get<std::string>(),
                gate.hold(Reply::text(200, pkgs.bytes_of(lib_entry), "application/gzip")));
    registry.on("POST", "/api/packages/resolve", [&](const RecordedRequest& req) {
        bool wants_lib = req.json()["packages"].contains("acme/lib");
        return Reply::json(200, Json{{"resolved", Json::array({wants_lib ? lib_entry : app_entry})}});
    });
    RunningCli first = env.start({"pkg", "install", "acme/lib", "--json"});
    gate.wait_arrived();

    RunningCli second = env.start({"pkg", "install", "acme/app", "--json"});
    ASSERT_TRUE(second.wait_for_err("waiting for another orik-wiki install to finish...\n"));
    EXPECT_EQ(registry.requests_to("POST", "/api/packages/resolve").size(), 1u)
        << "the second install must not start before it has the lock";
    gate.open();

    RunResult a = first.wait();
    RunResult b = second.wait();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.err.find("waiting for another"), b.err.rfind("waiting for another")) << "the notice is written once";
    // The second process read the state only after the first had written it.
    Json installed = Json::parse(state(".installed.json"));
    EXPECT_TRUE(installed.contains("acme/lib"));
    EXPECT_TRUE(installed.contains("acme/app"));
    EXPECT_EQ(Json::parse(state(".lock.json"))["order"], Json::array({"acme/lib", "acme/app"}));
}

TEST_F(PkgInstall, AKilledInstallLeavesAPrefixTheNextInstallRepairs) {
    install_both();
    std::string installed = state(".installed.json"), lock = state(".lock.json");
    Json upgrade = pkgs.publish(app_package("2.2.0"));
    pkgs.resolve_with(Json::array({lib_entry, upgrade}));
    // A staging directory an earlier, interrupted run left behind.
    fs::create_directories(prefix / "acme" / "app.tmp-999999" / "half");
    fs::create_directories(prefix / "acme" / "appbox.tmp-1");

    Gate gate;
    registry.on("GET", upgrade["tarball"].get<std::string>(),
                gate.hold(Reply::text(200, pkgs.bytes_of(upgrade), "application/gzip")));
    RunningCli victim = env.start({"pkg", "install", "acme/app", "--json"});
    gate.wait_arrived();
    victim.kill(SIGKILL);
    EXPECT_EQ(victim.wait().status, 128 + SIGKILL);
    gate.open();
    EXPECT_EQ(state(".installed.json"), installed);
    EXPECT_EQ(state(".lock.json"), lock);
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");

    // The next run takes the lock at once, installs and sweeps the leftover.
    registry.on("GET", upgrade["tarball"].get<std::string>(), Reply::text(200, pkgs.bytes_of(upgrade), "application/gzip"));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("waiting"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide 2.2.0\n");
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.2.0\n");
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app.tmp-999999"));
    EXPECT_TRUE(fs::exists(prefix / "acme" / "appbox.tmp-1"));
    EXPECT_EQ(Json::parse(state(".installed.json"))["acme/app"]["version"], "2.2.0");
}

// A run that moved upgraded modules into place and then failed, or was
// killed, must not leave them under the records of the old versions: the
// same-version path of the next install would never look at them again.
TEST_F(PkgInstall, EveryModuleEndsAtTheVersionItsStateRecords) {
    install_both();
    std::string installed = state(".installed.json");
    TestPackage lib2 = lib_package();
    lib2.version = "1.1.0";
    lib2.files = {{"lib.txt", "lib v1.1\n"}};
    Json lib_upgrade = pkgs.publish(lib2);
    Json app_upgrade = pkgs.publish(app_package("2.2.0"));
    std::string app_tarball = app_upgrade["tarball"];
    pkgs.resolve_with(Json::array({lib_upgrade, app_upgrade}));
    fs::path lib_file = prefix / "acme" / "lib" / "lib.txt";

    // lib 1.1.0 is in place when the download of app fails.
    registry.on("GET", app_tarball, Reply::json(500, {{"error", "boom"}}));
    RunResult failed = env.run({"pkg", "install", "acme/app"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(state(".installed.json"), installed);
    EXPECT_EQ(read_file(lib_file), "lib v1\n") << "the failed run puts the recorded version back";

    // Killed at the same point, the run can put nothing back itself.
    Gate gate;
    registry.on("GET", app_tarball, gate.hold(Reply::text(200, pkgs.bytes_of(app_upgrade), "application/gzip")));
    RunningCli victim = env.start({"pkg", "install", "acme/app", "--json"});
    gate.wait_arrived();
    victim.kill(SIGKILL);
    EXPECT_EQ(victim.wait().status, 128 + SIGKILL);
    gate.open();
    EXPECT_EQ(state(".installed.json"), installed);

    // The next install replays the state, every package at its recorded version.
    pkgs.resolve_with(Json::array({lib_entry, app_entry}));
    RunResult replay = env.run({"pkg", "install", "--json"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(read_file(lib_file), "lib v1\n");
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    for (auto& e : fs::directory_iterator(prefix / "acme"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// The installed state is written before the lock: a run killed between the
// two leaves a lock naming the versions before it (or none at all), and the
// next install, finding every package at its recorded version, must still
// bring the lock in line.
TEST_F(PkgInstall, TheLockCatchesUpWithTheInstalledState) {
    install_both();
    std::string lock_before_upgrade = state(".lock.json");
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app_package("2.2.0"))}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/app"}).status, 0);
    Json expected = Json::parse(state(".lock.json"))["packages"];
    ASSERT_EQ(expected["acme/app"]["version"], "2.2.0");

    struct Case {
        const char* name;
        std::optional<std::string> lock;  // nullopt: no lock file
    };
    for (const Case& c : {Case{"killed between the two writes", lock_before_upgrade}, Case{"lock removed", {}}}) {
        SCOPED_TRACE(c.name);
        if (c.lock) write_file_atomic(prefix / ".lock.json", *c.lock);
        else fs::remove(prefix / ".lock.json");
        std::string installed = state(".installed.json");
        registry.clear_requests();
        RunResult r = env.run({"pkg", "install", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/app-2.2.0.tgz").empty());
        EXPECT_EQ(state(".installed.json"), installed);
        EXPECT_EQ(Json::parse(state(".lock.json"))["packages"], expected);
    }
}

TEST_F(PkgInstall, AnUpgradeReplacesTheModuleAndDropsSkillsItNoLongerShips) {
    TestPackage v1 = app_package();
    v1.files["skills/helper/SKILL.md"] = "helper\n";
    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(v1)}));
    install_both();
    EXPECT_TRUE(fs::exists(skills() / "helper" / "SKILL.md"));
    // A file the user left in a delivered unit is not kept by the upgrade.
    std::ofstream(skills() / "app" / "notes.txt") << "mine";

    pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app_package("2.2.0"))}));
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "script err\n"
              "hint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n"
              "hint [SKILLS_REMOVED]: acme/app removed 1 skill(s) this version dropped: helper\n");
    EXPECT_FALSE(fs::exists(skills() / "helper"));
    EXPECT_FALSE(fs::exists(skills() / "app" / "notes.txt"));
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "skills"));
    EXPECT_EQ(Json::parse(state(".installed.json"))["acme/app"]["delivered_skills"], Json::array({"app"}));
}

TEST_F(PkgInstall, UnwritablePlacesEndTheRunWithTheSystemError) {
    // A prefix below a regular file: the lock step fails before any request.
    std::ofstream(env.home() / "plain") << "x";
    env.set("ORIKPKG_PREFIX", (env.home() / "plain" / "prefix").string());
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "Not a directory (os error 20)") << r.err;
    EXPECT_TRUE(registry.requests().empty());

    // A directory where .installed.json belongs: that write fails, and the lock
    // file is then not written either.
    env.set("ORIKPKG_PREFIX", prefix.string());
    fs::create_directories(prefix / ".installed.json");
    env.set("ORIKPKG_IGNORE_SCRIPTS", "1");
    r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("writing .installed.json: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(prefix / ".lock.json"));
}

}  // namespace
}  // namespace orik::test
