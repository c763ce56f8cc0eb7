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

#include "support/advised_command.hpp"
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

// Root running with the user's HOME kept meets the user's own dotfiles
// links (a tree stow laid: ~/project, ~/.claude, ~/.config/orik-wiki): an
// install names every such link on the way to the places it writes in one
// refusal, before it makes anything, and never advises root to adopt the
// user's links. Followed once, by the one it is for (the user, or root with
// a home of its own), the install goes through, and every entry of the
// user's is still theirs.
TEST_F(LinksBelowHome, TheUsersOwnLinksAreNamedInOneRefusalThatMakesNothing) {
    const fs::path home = env.home();
    const fs::path dotfiles = home / "dotfiles";
    PackageFixture pkgs{registry};
    TestPackage tool;
    tool.files["skills/helper/SKILL.md"] = "helps\n";
    pkgs.resolve_with(Json::array({pkgs.publish(tool)}));
    pkgs.serve_key();
    env.unset("XDG_CONFIG_HOME");
    TempDir roots_home;
    const RunAs user{THE_USER, THE_USER, {}};
    struct Case {
        const char* what;
        std::vector<std::string> links;  // below the home, each to the same name in the dotfiles
        std::vector<std::string> named;  // in the refusal's order
    };
    const std::vector<Case> cases = {
        {"a dotfiles tree", {"project", ".claude", ".config/orik-wiki"}, {"project", ".claude"}},
        {"the skills directory's way alone", {".claude"}, {".claude"}},
    };
    struct Who {
        const char* who;
        std::optional<RunAs> as;  // root where nullopt, with a home of its own
    };
    for (const Case& c : cases)
        for (const Who& f : {Who{"the user", user}, Who{"root with a home of its own", std::nullopt}}) {
            SCOPED_TRACE(std::string(c.what) + ", followed by " + f.who);
            for (const char* top : {".claude", ".config", "project", "dotfiles"}) fs::remove_all(home / top);
            fs::remove_all(roots_home / "project");
            fs::create_directories(home / ".config");
            fs::create_directories(home / "project");
            for (const std::string& link : c.links) {
                fs::create_directories(dotfiles / link);
                fs::remove(home / link);
                fs::create_directory_symlink(dotfiles / link, home / link);
            }
            ASSERT_TRUE(give_tree(home, THE_USER, THE_USER));
            const std::vector<std::string> before = tree_of(home);
            const Owners users = others_entries({home}, 0);

            env.set("HOME", home.string());
            RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
            EXPECT_EQ(r.status, 1) << r.err;
            std::string fact = (home / c.named[0]).string() + " is a link owned by " + user_name(THE_USER) +
                               ", and no link of another user's is followed";
            for (std::size_t i = 1; i < c.named.size(); ++i)
                fact += (i == 1 ? ", as is " : ", ") + (home / c.named[i]).string();
            EXPECT_EQ(error_envelope(r)["data"]["error"],
                      fact + ": run this as that user, or set HOME to a home of yours (as sudo -H does)")
                << r.err;
            EXPECT_EQ(advised_command(r), std::nullopt) << r.err;
            EXPECT_EQ(tree_of(home), before) << "the refused run made something";

            if (f.as) {
                env.run_as(f.as);
            } else {
                env.set("HOME", roots_home.path().string());
            }
            RunResult followed = env.run({"pkg", "install", "acme/tool", "--json"});
            env.run_as(std::nullopt);
            env.set("HOME", home.string());
            EXPECT_EQ(followed.status, 0) << followed.err;
            const fs::path skills = (f.as ? home : roots_home.path()) / ".claude" / "skills";
            EXPECT_TRUE(fs::exists(skills / "helper" / "SKILL.md"));
            EXPECT_EQ(taken_from_them(users), std::vector<std::string>{});
        }
}

}  // namespace
}  // namespace orik::test
