// One run that installs or upgrades many packages: what it keeps for each
// until it records them all must not grow the descriptors it holds, or a
// large run stops at the usual limit on open files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/pkg/installed_fixture.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class InstallMany : public PackagesTest {
protected:
    void SetUp() override {
        PackagesTest::SetUp();
        pkgs.serve_key();
    }

    // The run under a limit of `files` open files, far below what this many
    // packages would take at a few descriptors each.
    RunResult install_limited(int files) {
        return env.run_program("/bin/sh", {"-c", fmt::format("ulimit -n {} && exec \"$0\" \"$@\"", files),
                                           binary_path(), "pkg", "install", "acme/p00", "--json"});
    }
};

// Fresh installs, then upgrades, then upgrades that fail at the last
// package, so that every one placed before is undone: the modules and the
// skills of the version before come back.
TEST_F(InstallMany, ARunOfManyPackagesHoldsNoDescriptorsPerPackage) {
    constexpr int kPackages = 40;
    struct Case {
        const char* version;
        bool last_fails;
        const char* left;  // the version the prefix and the skills hold after
    };
    for (const Case& c : {Case{"1.0.0", false, "1.0.0"}, Case{"2.0.0", false, "2.0.0"}, Case{"3.0.0", true, "2.0.0"}}) {
        SCOPED_TRACE(c.version);
        Json entries = Json::array();
        for (int i = 0; i < kPackages; ++i) {
            TestPackage p;
            p.slug = fmt::format("p{:02}", i);
            p.version = c.version;
            p.files = {{"README.md", fmt::format("# p{:02} {}\n", i, c.version)},
                       {"SKILL.md", fmt::format("---\nname: p{:02}\n---\nUse p{:02} {}.\n", i, i, c.version)}};
            entries.push_back(pkgs.publish(p));
        }
        if (c.last_fails) entries.back()["integrity"] = "sha256-" + std::string(64, '0');
        pkgs.resolve_with(entries);
        RunResult r = install_limited(48);
        ASSERT_EQ(r.status, c.last_fails ? 1 : 0) << r.out << r.err;
        if (c.last_fails) {
            EXPECT_NE(r.err.find("integrity check failed for acme/p39@3.0.0"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.out_json()["data"]["installed"].size(), static_cast<std::size_t>(kPackages));
        }
        for (int i = 0; i < kPackages; ++i) {
            const std::string slug = fmt::format("p{:02}", i);
            EXPECT_EQ(read_file(prefix / "acme" / slug / "README.md"), fmt::format("# {} {}\n", slug, c.left));
            EXPECT_EQ(read_file(env.home() / ".claude" / "skills" / slug / "SKILL.md"),
                      fmt::format("---\nname: {}\n---\nUse {} {}.\n", slug, slug, c.left));
        }
        EXPECT_EQ(names_in(prefix / "acme").size(), static_cast<std::size_t>(kPackages)) << "no stage is left";
    }
}

}  // namespace
}  // namespace orik::test
