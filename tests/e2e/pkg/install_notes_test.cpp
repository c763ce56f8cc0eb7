// The lines `pkg install` writes for a person carry registry texts: they reach
// the terminal escaped, never as control sequences.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

// A name that would clear the screen and overwrite its own line.
const std::string HOSTILE_NAME = "acme/\x1b[2J\rtool\x1b]0;title\x07";
const std::string SHOWN_NAME = "acme/\\x1b[2J\\x0dtool\\x1b]0;title\\x07";

class InstallNotes : public RegistryTest {
protected:
    PackageFixture pkgs{registry};

    void SetUp() override {
        RegistryTest::SetUp();
        use_install_prefix(env);
        pkgs.serve_key();
    }
};

TEST_F(InstallNotes, RegistryNamesInSkipLinesAreEscaped) {
    TestPackage rooted;
    rooted.needs_sudo = true;
    rooted.files["install.sh"] = "echo ran > marker.txt\n";
    rooted.scripts = {{"install", "./install.sh"}};
    Json needs_root = pkgs.publish(rooted);
    needs_root["name"] = HOSTILE_NAME;

    TestPackage extra;
    extra.slug = "extra";
    extra.optional = true;
    Json broken = pkgs.publish(extra);
    broken["name"] = HOSTILE_NAME;
    broken["integrity"] = "sha256-" + std::string(64, 'f');

    pkgs.resolve_with(Json::array({broken, needs_root}));
    RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("skip optional " + SHOWN_NAME + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nskipped " + SHOWN_NAME + " install script: needs root."), std::string::npos) << r.err;
    for (char c : {'\x1b', '\r', '\x07'}) EXPECT_EQ(r.err.find(c), std::string::npos) << int(c);
}

}  // namespace
}  // namespace orik::test
