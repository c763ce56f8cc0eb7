// The installer's building blocks: options, the package map, sweep hints,
// staging, scripts, skill delivery and the installed-state questions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/install/skills.hpp"
#include "output.hpp"
#include "support/expect_error.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace orik::commands::pkg::install {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(InstallOpts, EnvironmentSwitchesCountOnlyForExactlyOne) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        bool unsigned_, sudo, ignore;
    };
    const std::vector<Case> cases = {
        {{}, false, false, false},
        {{{"ORIKPKG_ALLOW_UNSIGNED", "true"}}, false, false, false},
        {{{"ORIKPKG_ALLOW_UNSIGNED", "1"}}, true, false, false},
        {{{"ORIKPKG_ALLOW_UNSIGNED", " 1"}}, false, false, false},
        {{{"ORIKPKG_ALLOW_SUDO", "0"}, {"ORIK_RAVU_ALLOW_SUDO", "1"}}, false, true, false},
        {{{"ORIKPKG_ALLOW_SUDO", "1"}}, false, true, false},
        {{{"ORIKPKG_IGNORE_SCRIPTS", ""}}, false, false, false},
        {{{"ORIKPKG_IGNORE_SCRIPTS", "1"}}, false, false, true},
        {{{"ORIKPKG_IGNORE_SCRIPTS", "01"}}, false, false, false},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        for (const char* name : {"ORIKPKG_ALLOW_UNSIGNED", "ORIKPKG_ALLOW_SUDO", "ORIK_RAVU_ALLOW_SUDO", "ORIKPKG_IGNORE_SCRIPTS"})
            env.set(name, std::nullopt);
        for (const auto& [k, v] : c.env) env.set(k, v);
        Opts o = Opts::from_args(InstallArgs{});
        EXPECT_EQ(o.allow_unsigned, c.unsigned_);
        EXPECT_EQ(o.allow_sudo, c.sudo);
        EXPECT_EQ(o.ignore_scripts, c.ignore);
    }
    InstallArgs args;
    args.org = "";
    args.dev = args.allow_unsigned = args.allow_sudo = args.ignore_scripts = true;
    Opts o = Opts::from_args(args);
    EXPECT_TRUE(o.org.has_value() && o.org->empty());
    EXPECT_TRUE(o.dev && o.allow_unsigned && o.allow_sudo && o.ignore_scripts);
    EXPECT_FALSE(o.platform.has_value());
}

TEST(PackageMap, InsertKeepsPositionAndRemoveMovesTheLastEntryIn) {
    PackageMap m;
    m.insert("a/x", "1.0.0");
    m.insert("b/y", "latest");
    m.insert("c/z", "latest");
    m.insert("d/w", "latest");
    m.insert("a/x", "latest");
    EXPECT_EQ(dump_compact(m.to_json()), R"({"a/x":"latest","b/y":"latest","c/z":"latest","d/w":"latest"})");
    EXPECT_TRUE(m.remove("a/x"));
    EXPECT_FALSE(m.remove("a/x"));
    EXPECT_EQ(dump_compact(m.to_json()), R"({"d/w":"latest","b/y":"latest","c/z":"latest"})");
    EXPECT_TRUE(m.remove("c/z"));
    EXPECT_EQ(dump_compact(m.to_json()), R"({"d/w":"latest","b/y":"latest"})");

    Opts o;
    EXPECT_EQ(dump_compact(resolve_request_body(PackageMap{}, o)), R"({"packages":{},"platform":"linux"})");
}

TEST(SweepHints, StaleInstall) {
    struct Case {
        std::string name, action, cmd;
    };
    const std::string plain = "reinstall under its current name, or search to find it";
    for (const Case& c : std::vector<Case>{
             {"acme/tool",
              "likely renamed (June slug consolidation) -- try reinstalling as acme/orik-tool, or search to confirm the current name",
              "orik-wiki discover search -q tool"},
             {"acme/orik-tool", plain, "orik-wiki discover search -q orik-tool"},
             {"tool", plain, "orik-wiki discover search -q tool"},
             {"/tool", plain, "orik-wiki discover search -q tool"}}) {
        Hint h = stale_install_hint(c.name);
        EXPECT_EQ(h.level, HintLevel::warn);
        EXPECT_EQ(h.code, "STALE_INSTALL");
        EXPECT_EQ(h.message, c.name + " is installed but the registry no longer resolves it -- skipped");
        EXPECT_EQ(h.action, c.action);
        EXPECT_EQ(h.cmd, c.cmd);
    }
}

TEST(SweepHints, ScriptFailed) {
    Hint own = script_failed_hint("anyone/orik-wiki-cli", "boom");
    EXPECT_EQ(own.message, "anyone/orik-wiki-cli: install script failed -- skipped (boom)");
    EXPECT_EQ(own.cmd, "orik-wiki self-update");
    Hint other = script_failed_hint("acme/tool", std::string(500, 'x'));
    EXPECT_EQ(other.message, "acme/tool: install script failed -- skipped (" + std::string(120, 'x') + ")");
    EXPECT_EQ(other.action, "skipped; the rest of the update continued -- re-run its install or check its install.sh");
    EXPECT_FALSE(other.cmd.has_value());
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    std::string cut;
    for (int i = 0; i < 120; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(script_failed_hint("a/b", wide).message, "a/b: install script failed -- skipped (" + cut + ")");
}

TEST(SweepHints, ForbiddenKeysAndConflictDeclarers) {
    PackageMap m;
    m.insert("oldorg/tool", "latest");
    m.insert("acme/other", "latest");
    EXPECT_EQ(forbidden_request_keys(m, "neworg/tool"), (std::vector<std::string>{"oldorg/tool"}));
    EXPECT_TRUE(forbidden_request_keys(m, "neworg/nothing").empty());
    m.insert("neworg/tool", "latest");
    EXPECT_EQ(forbidden_request_keys(m, "neworg/tool"), (std::vector<std::string>{"neworg/tool"}));

    Json installed = {{"z/decl", {{"dependencies", {{"acme/lib", "^2"}}}}},
                      {"a/decl", {{"dependencies", {{"acme/lib", "^1"}}}}},
                      {"b/object", {{"dependencies", {{"acme/lib", {{"v", 1}}}}}}},
                      {"c/number", {{"dependencies", {{"acme/lib", 3}}}}},
                      {"d/array", {{"dependencies", Json::array({"acme/lib"})}}}};
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(conflict_declarers(installed, "acme/lib"), (Pairs{{"a/decl", "^1"}, {"z/decl", "^2"}}));
    EXPECT_TRUE(conflict_declarers(Json::array(), "acme/lib").empty());
}

TEST(Staging, PathsSweepAndReplacement) {
    TempDir dir;
    fs::path module = dir / "tool";
    EXPECT_EQ(tmp_dir_for(module), dir / ("tool.tmp-" + std::to_string(::getpid())));

    fs::create_directories(dir / "tool.tmp-1" / "x");
    fs::create_directories(dir / "toolbox.tmp-1");
    fs::create_directories(dir / "tool.tmpx");
    dir.write("tool.tmp-file", "plain file stays");
    fs::create_directories(dir / "target");
    dir.write("target/keep", "k");
    fs::create_directory_symlink(dir / "target", dir / "tool.tmp-link");
    Leftovers().sweep(module);
    EXPECT_FALSE(fs::exists(dir / "tool.tmp-1"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tool.tmp-link")));
    EXPECT_TRUE(fs::exists(dir / "target" / "keep")) << "a link is removed, never followed";
    EXPECT_TRUE(fs::exists(dir / "toolbox.tmp-1"));
    EXPECT_TRUE(fs::exists(dir / "tool.tmpx"));
    EXPECT_TRUE(fs::exists(dir / "tool.tmp-file"));

    // A move that fails puts the previous module directory back.
    dir.write("tool/old.txt", "old");
    fs::path staging = tmp_dir_for(module);
    EXPECT_THROW(move_into_place(staging, module, "1.0.0"), Error);
    EXPECT_EQ(read_file(module / "old.txt"), "old");
    // One that works keeps the previous directory aside, named for the
    // version it holds, until the run has recorded the new one.
    dir.write(staging.filename().string() + "/new.txt", "new");
    auto aside = move_into_place(staging, module, "1.0.0");
    ASSERT_EQ(aside, fs::path(staging.string() + "-was-1.0.0"));
    EXPECT_EQ(read_file(module / "new.txt"), "new");
    EXPECT_EQ(read_file(*aside / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(staging));
    Leftovers().sweep(module);
    EXPECT_TRUE(fs::exists(*aside)) << "the run's own aside is not a leftover";
    put_back({module, *aside});
    EXPECT_EQ(read_file(module / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(module / "new.txt"));
    EXPECT_FALSE(fs::exists(*aside));
}

// What a killed run left beside a module directory, settled by the version
// the state files record: an upgrade that was never recorded is undone.
TEST(Staging, LeftoversOfAKilledRunFollowTheRecordedVersion) {
    struct Case {
        const char* what;
        bool module_present;  // holding 2.0.0
        std::vector<std::string> leftovers;
        std::string recorded;
        std::string module_holds;
    };
    const std::vector<Case> cases = {
        {"upgrade never recorded", true, {"tool.tmp-41-was-1.0.0", "tool.tmp-41"}, "1.0.0", "1.0.0"},
        {"upgrade recorded", true, {"tool.tmp-41-was-1.0.0"}, "2.0.0", "2.0.0"},
        {"killed between the two renames", false, {"tool.tmp-41-was-1.0.0"}, "1.0.0", "1.0.0"},
        {"other leftovers only", true, {"tool.tmp-41-was-0.9.0", "tool.tmp-7-old", "tool.tmp-8"}, "2.0.0", "2.0.0"},
        {"a version that only begins alike", true, {"tool.tmp-41-was-1.0.0-rc"}, "1.0.0", "2.0.0"},
        {"a name without a process number", true, {"tool.tmp--was-1.0.0", "tool.tmp-x-was-1.0.0"}, "1.0.0", "2.0.0"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.module_present) dir.write("tool/v", "2.0.0");
        for (const std::string& name : c.leftovers) {
            auto was = name.find("-was-");
            dir.write(name + "/v", was == std::string::npos ? "leftover" : name.substr(was + 5));
        }
        dir.write("toolbox.tmp-41-was-1.0.0/v", "other module");
        Leftovers().settle(dir / "tool", c.recorded);
        EXPECT_EQ(try_read_file(dir / "tool" / "v").value_or("<none>"), c.module_holds) << c.what;
        for (auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string().rfind("tool.tmp-", 0), 0u) << c.what << ": " << e.path();
        EXPECT_TRUE(fs::exists(dir / "toolbox.tmp-41-was-1.0.0")) << c.what;
    }
}

// One run lists each directory once: every module below it is served from
// that listing, a leftover goes only with its own module's sweep (a name
// with ".tmp-" twice may belong to either module), and what the run makes
// there after the listing is never taken for a leftover.
// The previous directory is kept aside under the version it holds, a
// backslash in it being a byte like any other, so a run killed before it
// recorded the upgrade is undone by the next.
TEST(Staging, AnAsideIsSettledByItsVersion) {
    for (const char* version : {"1.0.0", "1.0\\win"}) {
        SCOPED_TRACE(version);
        TempDir dir;
        fs::path module = dir / "tool";
        dir.write("tool/v", "old");
        fs::path staging = tmp_dir_for(module);
        dir.write(staging.filename().string() + "/v", "new");
        ASSERT_EQ(move_into_place(staging, module, version), fs::path(staging.string() + "-was-" + version));
        Leftovers().settle(module, version);
        EXPECT_EQ(read_file(module / "v"), "old");
        EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"tool"});
    }
}

TEST(Staging, ARunListsEachDirectoryOnce) {
    TempDir dir;
    for (const char* name : {"a.tmp-1/x", "b.tmp-2/x", "a.tmp-b.tmp-3/x", "ab.tmp-4/x", "c.tmp-5-was-1.0/v"})
        dir.write(name, "leftover");
    Leftovers run;
    run.sweep(dir / "b");
    EXPECT_FALSE(fs::exists(dir / "b.tmp-2"));
    for (const char* name : {"a.tmp-1", "a.tmp-b.tmp-3", "ab.tmp-4", "c.tmp-5-was-1.0"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;

    fs::create_directories(dir / "a.tmp-6-was-0.9");  // made by the run itself
    run.sweep(dir / "a");
    EXPECT_FALSE(fs::exists(dir / "a.tmp-1"));
    EXPECT_FALSE(fs::exists(dir / "a.tmp-b.tmp-3"));
    EXPECT_TRUE(fs::exists(dir / "a.tmp-6-was-0.9"));
    EXPECT_TRUE(fs::exists(dir / "ab.tmp-4"));

    run.settle(dir / "c", "1.0");
    EXPECT_EQ(try_read_file(dir / "c" / "v").value_or("<none>"), "leftover");
    run.sweep(dir / "a.tmp-b");  // already gone with "a"
    run.sweep(dir / "ab");
    EXPECT_FALSE(fs::exists(dir / "ab.tmp-4"));
    run.sweep(dir / "missing" / "d");  // a directory that does not exist holds nothing
}

TEST(Staging, CopyDirAll) {
    TempDir dir;
    dir.write("src/a.txt", "a");
    dir.write("src/sub/b.txt", "b");
    fs::create_directories(dir / "src" / "empty");
    ::chmod((dir / "src" / "a.txt").c_str(), 0750);
    dir.write("dst/a.txt", "old");
    dir.write("dst/other.txt", "o");
    copy_dir_all(dir / "src", dir / "dst");
    EXPECT_EQ(read_file(dir / "dst" / "a.txt"), "a");
    EXPECT_EQ(read_file(dir / "dst" / "sub" / "b.txt"), "b");
    EXPECT_TRUE(fs::is_directory(dir / "dst" / "empty"));
    EXPECT_EQ(read_file(dir / "dst" / "other.txt"), "o");
    EXPECT_THROW(copy_dir_all(dir / "missing", dir / "dst2"), Error);
}

TEST(Scripts, RunInTheModuleDirectoryAndReportTheExitStatus) {
    TempDir dir;
    fs::path script = dir.write("install.sh", "pwd > where.txt\necho out\necho err >&2\n");
    ::chmod(script.c_str(), 0600);
    output::JSON_MODE = true;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    run_script(script, dir.path(), false);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    output::JSON_MODE = false;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "out\nerr\n");
    EXPECT_EQ(read_file(dir / "where.txt"), fs::canonical(dir.path()).string() + "\n");
    struct stat st {};
    ::stat(script.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    fs::path failing = dir.write("fail.sh", "exit 3\n");
    expect_error([&] { run_script(failing, dir.path(), false); }, "script exited with exit status: 3: " + failing.string());
    expect_error([&] { run_script(dir / "absent.sh", dir.path(), false); }, "No such file or directory (os error 2)");
}

// Skill delivery against a module directory and a skills root in one temp dir.
class Skills : public ::testing::Test {
protected:
    TempDir dir;
    fs::path module() const { return dir / "mod"; }
    fs::path root() const { return dir / "skills"; }
    std::vector<std::string> unit_names(const std::string& type) const {
        std::vector<std::string> names;
        for (const SkillUnit& u : package_skill_units(module(), type, "tool")) names.push_back(u.name);
        return names;
    }
};

TEST_F(Skills, UnitsOfTheThreeLayouts) {
    dir.write("mod/skills/a/SKILL.md", "a");
    dir.write("mod/skills/b/README.md", "no skill here");
    EXPECT_EQ(unit_names("app"), (std::vector<std::string>{"a"}));

    dir.write("mod/SKILL.md", "uses examples and the .cache");
    fs::create_directories(module() / "docs");
    fs::create_directories(module() / "examples");
    fs::create_directories(module() / "node_modules");
    fs::create_directories(module() / ".cache");
    dir.write("mod/notes", "a root file never qualifies");
    EXPECT_EQ(unit_names("app"), (std::vector<std::string>{"a", "tool"}));
    auto refs = [&](const std::string& type) {
        std::vector<std::string> names;
        for (const fs::path& p : referenced_root_entries(module(), type)) names.push_back(p.filename().string());
        return names;
    };
    EXPECT_EQ(refs("app"), (std::vector<std::string>{"examples"}));
    EXPECT_EQ(refs("skill"), (std::vector<std::string>{"docs", "examples"}));

    dir.write("mod/.claude-plugin/plugin.json", "{}");
    auto units = package_skill_units(module(), "skill", "tool");
    ASSERT_EQ(units.size(), 1u);
    std::vector<std::string> targets;
    for (const auto& [src, name] : units[0].entries) targets.push_back(name);
    EXPECT_EQ(targets, (std::vector<std::string>{"SKILL.md", ".claude-plugin", "skills", "docs", "examples"}));
}

TEST_F(Skills, DeliverAdoptCollideAndRemove) {
    dir.write("mod/skills/fresh/SKILL.md", "fresh");
    dir.write("mod/skills/same/SKILL.md", "same");
    dir.write("mod/skills/clash/SKILL.md", "ours");
    dir.write("mod/skills/mine/SKILL.md", "new content");
    dir.write("skills/same/SKILL.md", "same");
    dir.write("skills/clash/SKILL.md", "ours");
    dir.write("skills/clash/extra.md", "one extra file makes it differ");
    dir.write("skills/mine/SKILL.md", "edited by the user");
    dir.write("skills/dropped/SKILL.md", "old");
    fs::create_directories(root() / "precious");

    SkillReconcile r = reconcile_package_skills(module(), "app", "tool", root(),
                                                {"mine", "dropped", "gone-already", "", "..", "a/b"});
    EXPECT_EQ(r.delivered, (std::vector<std::string>{"fresh", "mine", "same"}));
    EXPECT_EQ(r.adopted, (std::vector<std::string>{"same"}));
    EXPECT_EQ(r.collisions, (std::vector<std::string>{"clash"}));
    EXPECT_EQ(r.removed, (std::vector<std::string>{"dropped", "gone-already"}));
    EXPECT_EQ(read_file(root() / "fresh" / "SKILL.md"), "fresh");
    EXPECT_EQ(read_file(root() / "mine" / "SKILL.md"), "new content");
    EXPECT_TRUE(fs::exists(root() / "clash" / "extra.md"));
    EXPECT_FALSE(fs::exists(root() / "dropped"));
    EXPECT_TRUE(fs::exists(root() / "precious")) << "names that are not plain entries are never removed";

    Hints hints = skill_reconcile_hints("acme/tool", r);
    ASSERT_EQ(hints.size(), 4u);
    EXPECT_EQ(hints[0].code, "SKILL_COLLISION");
    EXPECT_EQ(hints[0].message,
              "skill 'clash' already exists with different content and wasn't delivered by acme/tool; left it untouched");
    EXPECT_EQ(hints[1].message, "acme/tool installed 3 skill(s) to ~/.claude/skills: fresh, mine, same");
    EXPECT_EQ(hints[2].message,
              "1 skill(s) were already in place byte-identical (the package's install script put them there); "
              "recorded as delivered so upgrades and uninstall manage them: same");
    EXPECT_EQ(hints[3].message, "acme/tool removed 2 skill(s) this version dropped: dropped, gone-already");

    remove_delivered_skills(root(), {"fresh", "..", ""});
    EXPECT_FALSE(fs::exists(root() / "fresh"));
    EXPECT_TRUE(fs::exists(root() / "same"));
}

// A skill named with a backslash is delivered under that name, so it goes
// like any other once its version drops it or its package is removed.
TEST_F(Skills, ABackslashInANameIsNoReasonToKeepTheSkill) {
    dir.write("mod/skills/kept/SKILL.md", "kept");
    dir.write("skills/win\\dropped/SKILL.md", "old");
    dir.write("skills/win\\uninstalled/SKILL.md", "old");
    SkillReconcile r = reconcile_package_skills(module(), "app", "tool", root(), {"kept", "win\\dropped"});
    EXPECT_EQ(r.removed, std::vector<std::string>{"win\\dropped"});
    remove_delivered_skills(root(), {"win\\uninstalled"});
    EXPECT_EQ(test::names_in(root()), std::vector<std::string>{"kept"});
}

TEST_F(Skills, RootIsUnderTheHomeDirectory) {
    ScopedEnv env;
    env.set("HOME", dir.path().string());
    EXPECT_EQ(user_skills_root(), dir / ".claude" / "skills");
}

}  // namespace
}  // namespace orik::commands::pkg::install
