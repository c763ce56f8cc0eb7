// One package's install is complete or undone: a step after its module is
// placed that fails (delivering a skill, writing the state) takes away what
// the run placed, so the prefix, the delivered skills and the state agree;
// and a skill whose name the state cannot hold is skipped with a warning.
#include <gtest/gtest.h>

#include "e2e/pkg/install_fixture.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

TEST_F(PkgInstall, AnInstallIsCompleteOrUndone) {
    pkgs.serve_key();
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::pair<std::string, std::string>> symlinks;
        bool state_unwritable;
        int status;
        std::string error;                    // when it fails
        std::vector<std::string> delivered;  // when it does not
    };
    const std::vector<Case> cases = {
        {"a skill name that is not UTF-8",
         {{"skills/a-first/SKILL.md", "a"}, {"skills/inv\xff/SKILL.md", "i"}, {"skills/z-last/SKILL.md", "z"}},
         {},
         false,
         0,
         "",
         {"a-first", "z-last"}},
        // Its install script lays a named pipe in it, which is no file.
        {"a skill that cannot be delivered",
         {{"skills/a-first/SKILL.md", "a"}, {"skills/z-last/SKILL.md", "z"}, {"install.sh", "mkfifo skills/z-last/pipe\n"}},
         {},
         false,
         1,
         "acme/tool@1.0.0: delivering skill 'z-last': skills/z-last/pipe is not a regular file",
         {}},
        {"a state file that cannot be written",
         {{"skills/a-first/SKILL.md", "a"}},
         {},
         true,
         1,
         "writing .installed.json: " + (prefix / ".installed.json").string() + ": Is a directory (os error 21)",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(prefix);
        fs::remove_all(skills());
        if (c.state_unwritable) fs::create_directories(prefix / ".installed.json");
        TestPackage p;
        p.files = c.files;
        p.symlinks = c.symlinks;
        if (c.files.count("install.sh")) p.scripts = Json{{"install", "./install.sh"}};
        pkgs.resolve_with(Json::array({pkgs.publish(p)}));

        RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err_json()["data"]["error"], c.error) << r.err;
            EXPECT_FALSE(fs::exists(prefix / "acme" / "tool"));
            EXPECT_TRUE(!fs::exists(skills()) || names_in(skills()).empty());
            continue;
        }
        EXPECT_EQ(names_in(skills()), c.delivered);
        EXPECT_EQ(Json::parse(state(".installed.json"))["acme/tool"]["delivered_skills"], Json(c.delivered));
        EXPECT_NE(r.err.find("warning: acme/tool skipped skill 'inv\xef\xbf\xbd': its name is not UTF-8"),
                  std::string::npos)
            << r.err;
        RunResult gone = env.run({"pkg", "uninstall", "acme/tool"});
        ASSERT_EQ(gone.status, 0) << gone.err;
        EXPECT_TRUE(names_in(skills()).empty());
    }
}

}  // namespace
}  // namespace orik::test
