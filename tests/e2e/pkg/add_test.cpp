// pkg add and pkg bootstrap: what add writes into package.json before it
// installs, and what each asks the registry to resolve.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "access/fs.hpp"
#include "access/regular_file.hpp"
#include "support/cli_runner.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class PkgAdd : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    fs::path project;

    void SetUp() override {
        RegistryTest::SetUp();
        use_install_prefix(env);
        project = env.home() / "project";
        fs::create_directories(project);
        env.set_cwd(project);
    }
    // The install after the edit reaches the key and a resolve with nothing in it.
    void serve_nothing_to_install() {
        pkgs.serve_key();
        // An empty list lets the resolve succeed with no package to fetch, so a run can end with
        // status 0 without a tarball route.
        pkgs.resolve_with(Json::array());
    }
    fs::path manifest() const { return project / "package.json"; }
    std::vector<Json> resolves() const {
        std::vector<Json> out;
        for (const auto& r : registry.requests_to("POST", "/api/packages/resolve")) out.push_back(r.json());
        return out;
    }
};

TEST_F(PkgAdd, RecordsTheReferencesThenInstallsThem) {
    serve_nothing_to_install();
    struct Case {
        std::string name;
        std::string before;
        std::vector<std::string> args;
        std::string after;
    };
    // In the -D case acme/b goes from 2 to ^2.0.0 in its old place and other/c is added after it.
    // Both @latest and a bare @ are recorded as *. A dependencies member that is an array, or a
    // manifest that is not an object, keeps its content and is just laid out anew.
    const std::vector<Case> cases = {
        {"no dependencies yet", R"({"name":"me","version":"1.0.0"})", {"acme/tool"},
         "{\n  \"name\": \"me\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {\n    \"acme/tool\": \"*\"\n  }\n}\n"},
        {"dev, one already there",
         R"({"devDependencies":{"acme/a":"1","acme/b":"2"},"z":[]})",
         {"-D", "acme/b@^2.0.0", "other/c@1.0.0"},
         "{\n  \"devDependencies\": {\n    \"acme/a\": \"1\",\n    \"acme/b\": \"^2.0.0\",\n    \"other/c\": \"1.0.0\"\n"
         "  },\n  \"z\": []\n}\n"},
        {"latest is any", R"({"dependencies":{}})", {"acme/tool@latest", "acme/x@"},
         "{\n  \"dependencies\": {\n    \"acme/tool\": \"*\",\n    \"acme/x\": \"*\"\n  }\n}\n"},
        {"dependencies an array", R"({"dependencies":["acme/old"]})", {"acme/tool"},
         "{\n  \"dependencies\": [\n    \"acme/old\"\n  ]\n}\n"},
        {"not an object", R"([1,2])", {"acme/tool"}, "[\n  1,\n  2\n]\n"},
        {"no references", R"({"a":1})", {}, "{\n  \"a\": 1\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(manifest(), std::ios::trunc) << c.before;
        registry.clear_requests();
        std::vector<std::string> args = {"pkg", "add"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(try_read_file(manifest()).value_or(""), c.after);
        // One request carries the whole list, so the two references of the -D case still count as
        // one. With no references the file is rewritten but nothing is resolved.
        EXPECT_EQ(resolves().size(), c.args.empty() ? 0u : 1u);
    }
}

TEST_F(PkgAdd, InstallsWithTheVersionsAsTyped) {
    serve_nothing_to_install();
    std::ofstream(manifest()) << "{}";
    ASSERT_EQ(env.run({"pkg", "add", "-D", "acme/a@^2.0.0", "b"}).status, 0);
    auto sent = resolves();
    ASSERT_EQ(sent.size(), 1u);
    // The request and the manifest differ for a bare name: b is sent as latest, where the manifest
    // would record *. acme/a@^2.0.0 is split at the @ into name and range.
    EXPECT_EQ(sent[0]["packages"], (Json{{"acme/a", "^2.0.0"}, {"b", "latest"}}));
    EXPECT_EQ(sent[0]["includeDev"], true);
}

TEST_F(PkgAdd, ThroughALinkTheTargetIsReplacedKeepingItsMode) {
    serve_nothing_to_install();
    fs::path real = env.home() / "real.json";
    std::ofstream(real) << "{}";
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, manifest());
    ASSERT_EQ(env.run({"pkg", "add", "acme/tool"}).status, 0);
    // A rename onto the manifest's own name would have put a plain file where the link was, so the
    // link must be resolved before the write.
    EXPECT_TRUE(fs::is_symlink(manifest()));
    EXPECT_EQ(try_read_file(real).value_or(""), "{\n  \"dependencies\": {\n    \"acme/tool\": \"*\"\n  }\n}\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits in the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PkgAdd, AManifestItCannotUseStopsItBeforeAnyRequest) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    };
    // 200 nested arrays are well-formed JSON, so this refusal comes from a limit on depth, though
    // it is told in the words of a syntax error.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const std::vector<Case> cases = {
        {"missing", [] {}, "no package.json in this directory. Run this from a package source dir."},
        {"dangling link", [&] { fs::create_symlink(project / "nowhere", manifest()); },
         "no package.json in this directory. Run this from a package source dir."},
        {"not JSON", [&] { std::ofstream(manifest()) << "{oops"; }, "not valid JSON"},
        {"too deep", [&] { std::ofstream(manifest()) << deep; }, "not valid JSON"},
        {"a directory", [&] { fs::create_directory(manifest()); }, "not a regular file"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(manifest().c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case lays a directory, which remove_all clears as well; a link is removed itself and
        // not followed.
        fs::remove_all(manifest());
        c.arrange();
        // Never blocks on the pipe case, as the verb must not either.
        const auto before = read_regular_file(manifest());
        registry.clear_requests();
        RunResult r = env.run({"pkg", "add", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1);
        std::string error = r.err_json()["data"]["error"].get<std::string>();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(read_regular_file(manifest()), before);
        EXPECT_TRUE(registry.requests().empty());
    }
}

TEST_F(PkgAdd, BootstrapInstallsOnePackageAtLatest) {
    serve_nothing_to_install();
    const std::vector<std::pair<std::vector<std::string>, Json>> cases = {
        {{"pkg", "bootstrap"}, {{"orik/core", "latest"}}},
        {{"pkg", "bootstrap", "team/kit@1.2.0"}, {{"team/kit@1.2.0", "latest"}}},
    };
    for (const auto& [args, packages] : cases) {
        SCOPED_TRACE(joined(args));
        registry.clear_requests();
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto sent = resolves();
        ASSERT_EQ(sent.size(), 1u);
        // Comparing the whole body also shows that no includeDev is sent.
        EXPECT_EQ(sent[0], (Json{{"packages", packages}, {"platform", "linux"}}));
    }
}

}  // namespace
}  // namespace orik::test
