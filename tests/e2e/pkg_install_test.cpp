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

class PkgInstall : public ::testing::Test {
protected:
    FakeRegistry registry;
    PackageFixture pkgs{registry};
    CliEnv env;
    fs::path prefix;
    Json lib_entry, app_entry;

    void SetUp() override {
        env.use_registry(registry.url());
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

}  // namespace
}  // namespace orik::test
