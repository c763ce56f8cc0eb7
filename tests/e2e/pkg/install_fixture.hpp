// The `pkg install` end-to-end fixture: lib 1.0.0 and app 2.1.0 (which
// depends on lib and runs an install script) signed, a registry that serves
// them once a test asks it to, and a prefix under the temporary home.
#pragma once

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

#include "access/fs.hpp"
#include "access/process.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {

inline TestPackage lib_package() {
    TestPackage p;
    p.slug = "lib";
    p.version = "1.0.0";
    p.files = {{"lib.txt", "lib v1\n"}};
    return p;
}

inline TestPackage app_package(const std::string& version = "2.1.0") {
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
    std::filesystem::path prefix;
    Json lib_entry, app_entry;

    void SetUp() override {
        RegistryTest::SetUp();
        prefix = use_install_prefix(env);
        lib_entry = pkgs.sign(lib_package());
        app_entry = pkgs.sign(app_package());
    }

    std::string state(const char* name) const { return try_read_file(prefix / name).value_or("<missing>"); }
    std::filesystem::path skills() const { return env.home() / ".claude" / "skills"; }

    // The registry an install of app needs: the key, both tarballs and a
    // resolve answering with lib and app.
    void serve_both() {
        pkgs.serve_key();
        pkgs.serve_tarball(lib_entry);
        pkgs.serve_tarball(app_entry);
        pkgs.resolve_with(Json::array({lib_entry, app_entry}));
    }
    // Installs lib 1.0.0 and app 2.1.0 and checks that it worked.
    void install_both() {
        RunResult r = env.run({"pkg", "install", "acme/app"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

}  // namespace orik::test
