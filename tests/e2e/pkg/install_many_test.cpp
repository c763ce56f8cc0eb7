// One run that installs or upgrades many packages: what it keeps for each
// until it records them all must not grow the descriptors it holds, or a
// large run stops at the usual limit on open files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class InstallMany : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    fs::path prefix;

    void SetUp() override {
        RegistryTest::SetUp();
        prefix = use_install_prefix(env);
        pkgs.serve_key();
    }

    // The run under a limit of `files` open files, far below what this many
    // packages would take at a few descriptors each.
    RunResult install_limited(int files) {
        return env.run_program("/bin/sh", {"-c", fmt::format("ulimit -n {} && exec \"$0\" \"$@\"", files),
                                           binary_path(), "pkg", "install", "acme/p00", "--json"});
    }
};

TEST_F(InstallMany, ARunOfManyPackagesHoldsNoDescriptorsPerPackage) {
    constexpr int kPackages = 40;
    for (const char* version : {"1.0.0", "2.0.0"}) {
        SCOPED_TRACE(version);
        Json entries = Json::array();
        for (int i = 0; i < kPackages; ++i) {
            TestPackage p;
            p.slug = fmt::format("p{:02}", i);
            p.version = version;
            p.files = {{"README.md", fmt::format("# p{:02} {}\n", i, version)},
                       {"SKILL.md", fmt::format("---\nname: p{:02}\n---\nUse p{:02} {}.\n", i, i, version)}};
            entries.push_back(pkgs.publish(p));
        }
        pkgs.resolve_with(entries);
        RunResult r = install_limited(48);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out_json()["data"]["installed"].size(), static_cast<std::size_t>(kPackages));
        for (int i = 0; i < kPackages; ++i)
            EXPECT_EQ(read_file(prefix / "acme" / fmt::format("p{:02}", i) / "README.md"),
                      fmt::format("# p{:02} {}\n", i, version));
        EXPECT_EQ(names_in(prefix / "acme").size(), static_cast<std::size_t>(kPackages)) << "no stage is left";
        EXPECT_EQ(read_file(env.home() / ".claude" / "skills" / "p39" / "SKILL.md"),
                  fmt::format("---\nname: p39\n---\nUse p39 {}.\n", version));
    }
}

}  // namespace
}  // namespace orik::test
