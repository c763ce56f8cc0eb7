// The verbs that change the prefix, killed at each of their renames (every
// step that changes what a name holds), then the next run's settle: what
// the installed state records is on disk, and what is on disk is recorded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/fs.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/change/session.hpp"
#include "commands/pkg/flows.hpp"
#include "core/held_prefix.hpp"
#include "core/state.hpp"
#include "support/held_renames.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"

namespace orik::commands::pkg {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;

// A home with its prefix, where acme/tool 1.0.0 is installed: its module,
// and the skill it delivered.
class KilledVerbs : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv env;
    fs::path prefix = home / "prefix";
    fs::path module = prefix / "acme" / "tool";
    fs::path skills = home / ".claude" / "skills";

    void SetUp() override {
        if (!test::renames_can_be_held()) GTEST_SKIP() << "this machine lets no test hold a rename";
        env.set("HOME", home.path().string());
        env.set("ORIKPKG_PREFIX", prefix.string());
    }

    void install_tool() {
        fs::remove_all(prefix);
        fs::remove_all(skills);
        home.write("prefix/acme/tool/README.md", "# tool 1.0.0\n");
        home.write(".claude/skills/helper/SKILL.md", "helps\n");
        Json entry = {{"version", "1.0.0"},       {"type", "app"},
                      {"owner", "acme"},          {"slug", "tool"},
                      {"delivered_skills", {"helper"}}, {"skills_dir", skills.string()}};
        test::write_file_atomic(prefix / ".installed.json", Json{{"acme/tool", entry}}.dump(2));
    }

    // The next run under the install lock: it settles what the killed one
    // left. Its warnings.
    std::string settle() const {
        test::ChildOutcome next = test::run_in_child([] {
            core::state::HeldPrefix held;
            core::state::acquire_install_lock(held);
            change::Session session(held);
            return 0;
        });
        EXPECT_EQ(next.exit_code, 0) << next.err;
        return next.err;
    }

    Json installed() const { return Json::parse(read_file(prefix / ".installed.json")); }

    // Runs `verb` killed at each of its steps in turn, each time from what
    // `arrange` lays out, and checks with `check` what the next run's
    // settle leaves, until a run of it makes no more steps than it was let.
    void kill_at_each_step(const std::function<void()>& arrange, const std::function<void()>& verb,
                           const std::function<void()>& check) {
        for (int step = 1;; ++step) {
            SCOPED_TRACE(fmt::format("killed at step {}", step));
            arrange();
            test::ChildOutcome run = test::run_killed_at_rename(step, [&] {
                verb();
                return 0;
            });
            if (run.exit_code != test::kKilledAtRename) {
                ASSERT_EQ(run.exit_code, 0) << run.err;
                EXPECT_GT(step, 2);
                return;
            }
            EXPECT_EQ(settle(), "");
            check();
        }
    }
};

// Killed at each step, the uninstall is undone, or finished once the state
// recorded it: either way, nothing of it is left beside the names.
TEST_F(KilledVerbs, AnUninstallEndsAsTheStateRecordsIt) {
    kill_at_each_step([&] { install_tool(); }, [] { uninstall({"acme/tool"}, false); },
                      [&] {
                          if (installed().contains("acme/tool")) {
                              EXPECT_EQ(try_read_file(module / "README.md"), "# tool 1.0.0\n");
                              EXPECT_EQ(try_read_file(skills / "helper" / "SKILL.md"), "helps\n");
                              EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{"tool"});
                              EXPECT_EQ(names_in(skills), std::vector<std::string>{"helper"});
                          } else {
                              EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{});
                              EXPECT_EQ(names_in(skills), std::vector<std::string>{});
                          }
                      });
}

// Killed at each step, `pkg link` over the installed package and `pkg
// unlink` of the link end with the state and the module's name agreeing:
// the link recorded, or what stood before back as it was recorded.
TEST_F(KilledVerbs, LinkAndUnlinkEndAsTheStateRecordsThem) {
    const fs::path checkout = home / "checkout";
    home.write("checkout/package.json", R"({"slug": "tool", "version": "0.3.0"})");
    auto linked = [&] {
        const Json state = installed();
        return state.contains("acme/tool") && state["acme/tool"].value("linked", false);
    };
    auto expect_linked = [&] {
        EXPECT_EQ(fs::is_symlink(module) ? fs::read_symlink(module) : fs::path(), checkout);
        EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{"tool"});
    };
    kill_at_each_step([&] { install_tool(); }, [&] { author::link("acme/tool", checkout.string()); },
                      [&] {
                          if (linked()) return expect_linked();
                          EXPECT_EQ(installed()["acme/tool"]["version"], "1.0.0");
                          EXPECT_EQ(try_read_file(module / "README.md"), "# tool 1.0.0\n");
                          EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{"tool"});
                      });
    auto link_tool = [&] {
        install_tool();
        // Let to its end: no step of it is the last it makes.
        test::ChildOutcome done = test::run_killed_at_rename(0, [&] {
            author::link("acme/tool", checkout.string());
            return 0;
        });
        ASSERT_EQ(done.exit_code, 0) << done.err;
    };
    kill_at_each_step(link_tool, [] { author::unlink("acme/tool"); },
                      [&] {
                          if (linked()) return expect_linked();
                          EXPECT_FALSE(installed().contains("acme/tool"));
                          EXPECT_EQ(names_in(prefix / "acme"), std::vector<std::string>{});
                      });
}

}  // namespace
}  // namespace orik::commands::pkg
