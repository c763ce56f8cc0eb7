// The places the program derives from HOME (the skills directory, the
// default prefix, the configuration directory) are reached below the home
// through no link another user laid there: root running with the user's
// HOME kept goes through none of the user's links on the way, which could
// lead it to remove or write anywhere; the user's own links (their dotfiles)
// are gone through as ever.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"
#include "util/json.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Every entry below `dir`, as paths relative to it, sorted.
std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.push_back(entry.path().lexically_relative(dir));
    std::sort(names.begin(), names.end());
    return names;
}

class LinksBelowHome : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    }
};

TEST_F(LinksBelowHome, AreGoneThroughOnlyWhenTheUserRunningLaidThem) {
    const fs::path home = env.home();
    const fs::path prefix = home / "project" / "orik_modules";
    PackageFixture pkgs{registry};
    // What a package recorded as delivered: its module, and the skill
    // "victim" in the skills directory.
    const auto installed = [&](const fs::path& at) {
        fs::create_directories(at / "acme" / "tool");
        write_file_atomic(at / "acme" / "tool" / "README.md", "# tool\n");
        write_installed_state(at, Json{{"acme/tool",
                                        {{"version", "1.0.0"},
                                         {"owner", "acme"},
                                         {"slug", "tool"},
                                         {"delivered_skills", {"victim"}},
                                         {"skills_dir", (home / ".claude" / "skills").string()}}}});
    };
    struct Case {
        const char* what;
        std::string link;                                 // below the home, to the target
        std::vector<std::string> args;
        std::string victim;                               // below the target
        bool gone_when_followed;                          // else made there
        std::function<void(const fs::path& target)> lay;  // what the target holds, and the home besides
        bool fetches = false;
    };
    const std::vector<Case> cases = {
        {"uninstall through a link at .claude/skills", ".claude/skills", {"pkg", "uninstall", "acme/tool"}, "victim",
         true,
         [&](const fs::path& target) {
             fs::create_directories(target / "victim");
             installed(prefix);
         }},
        {"an install dropping a skill through a link at .claude/skills", ".claude/skills",
         {"pkg", "install", "acme/tool"}, "victim", true,
         [&](const fs::path& target) {
             fs::create_directories(target / "victim");
             installed(prefix);
         },
         true},
        {"skills remove through a link at .claude", ".claude", {"skills", "remove", "publishing"},
         "skills/orik-wiki-cli/publishing", true,
         [&](const fs::path& target) {
             fs::create_directories(target / "skills" / "orik-wiki-cli" / "publishing");
             write_file_atomic(target / "skills" / "orik-wiki-cli" / "publishing" / "SKILL.md", "# kept\n");
         }},
        {"the default prefix through a link at project/orik_modules", "project/orik_modules",
         {"pkg", "uninstall", "acme/tool"}, "acme/tool", true,
         [&](const fs::path& target) {
             installed(target);
             fs::create_directories(home / ".claude" / "skills" / "victim");
         }},
        {"saving the configuration through a link at .config/orik-wiki", ".config/orik-wiki",
         {"config", "set-registry", "https://example.invalid"}, "config.json", false, [](const fs::path&) {}},
    };
    env.unset("XDG_CONFIG_HOME");
    struct Runner {
        const char* who;
        std::optional<RunAs> as;  // none: root, with the user's HOME
    };
    for (const Runner& runner : {Runner{"root", std::nullopt}, Runner{"the user", RunAs{THE_USER, THE_USER, {}}}})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(runner.who) + ": " + c.what);
            for (const char* top : {".claude", ".config", "project"}) fs::remove_all(home / top);
            TempDir target;  // root's own, closed to others; or the user's
            const fs::path link = home / c.link;
            fs::create_directories(link.parent_path());
            c.lay(target.path());
            fs::create_directory_symlink(target.path(), link);
            ASSERT_TRUE(give_tree(home, THE_USER, THE_USER));
            const unsigned owner = runner.as ? THE_USER : 0;
            ASSERT_TRUE(give_tree(target.path(), owner, owner));
            fs::permissions(target.path(), fs::perms(runner.as ? 0755 : 0700));
            if (c.fetches) {
                TestPackage next;
                next.version = "2.0.0";
                pkgs.resolve_with(Json::array({pkgs.publish(next)}));
                pkgs.serve_key();
            }
            const std::vector<std::string> before = tree_of(target.path());

            env.run_as(runner.as);
            RunResult r = env.run(c.args);
            env.run_as(std::nullopt);

            if (!runner.as) {
                EXPECT_NE(r.status, 0) << r.out;
                EXPECT_NE(r.err.find(link.string() + " is a link owned by " + user_name(THE_USER) +
                                     ", and no link of another user's is followed"),
                          std::string::npos)
                    << r.err;
                EXPECT_EQ(tree_of(target.path()), before);
                EXPECT_TRUE(fs::is_symlink(link));
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(fs::exists(target / c.victim), !c.gone_when_followed) << r.err;
            EXPECT_TRUE(fs::is_symlink(link));
        }
}

}  // namespace
}  // namespace orik::test
