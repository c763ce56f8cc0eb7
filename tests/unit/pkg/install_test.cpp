// The installer's building blocks: options, the package map, sweep hints,
// staging, scripts, skill delivery and the installed-state questions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "support/read_file.hpp"
#include "access/open_below.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/install/skills.hpp"
#include "output.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"

namespace orik::commands::pkg::install {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using change::change_record;
using change::SkillChange;
using change::SkillsRoot;
using change::user_skills_root;

// An environment switch is on at the exact string "1" and nothing looser: "true", " 1", "01", "0"
// and the empty string all leave it off. The second half builds the options from arguments
// instead.
TEST(InstallOpts, EnvironmentSwitchesCountOnlyForExactlyOne) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        // The trailing underscore is needed because `unsigned` is a keyword.
        bool unsigned_, sudo, ignore;
    };
    // The two sudo variables are alternatives. With ORIKPKG_ALLOW_SUDO at "0" and
    // ORIK_RAVU_ALLOW_SUDO at "1" the result is still true, so a "0" in one does not veto the
    // other.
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
        // All four names are unset before the case's own pairs go in, so a value exported in the
        // shell that runs the tests cannot decide a case. Setting the pairs first would wipe them
        // here.
        for (const char* name : {"ORIKPKG_ALLOW_UNSIGNED", "ORIKPKG_ALLOW_SUDO", "ORIK_RAVU_ALLOW_SUDO", "ORIKPKG_IGNORE_SCRIPTS"})
            env.set(name, std::nullopt);
        for (const auto& [k, v] : c.env) env.set(k, v);
        Opts o = Opts::from_args(InstallArgs{});
        EXPECT_EQ(o.allow_unsigned, c.unsigned_);
        EXPECT_EQ(o.allow_sudo, c.sudo);
        EXPECT_EQ(o.ignore_scripts, c.ignore);
    }
    InstallArgs args;
    // An empty org must survive as a present but empty value, distinct from no org at all. The
    // platform, which no argument sets, must stay absent.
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
    // Inserting a key that is already there overwrites its value in place: "a/x" goes from "1.0.0"
    // to "latest" but keeps the first slot instead of moving behind "d/w".
    m.insert("a/x", "latest");
    EXPECT_EQ(dump_compact(m.to_json()), R"({"a/x":"latest","b/y":"latest","c/z":"latest","d/w":"latest"})");
    EXPECT_TRUE(m.remove("a/x"));
    // The return value tells whether an entry was there, so removing the same key twice gives
    // true, then false.
    EXPECT_FALSE(m.remove("a/x"));
    // The gap is filled by the last entry rather than closed by shifting: "d/w" jumps from the
    // fourth slot to the first, and "b/y" and "c/z" stay where they were. The order of the keys in
    // the request therefore depends on the removals made so far.
    EXPECT_EQ(dump_compact(m.to_json()), R"({"d/w":"latest","b/y":"latest","c/z":"latest"})");
    // "c/z" is now the last entry itself, so nothing has to move and the other two keep their
    // order.
    EXPECT_TRUE(m.remove("c/z"));
    EXPECT_EQ(dump_compact(m.to_json()), R"({"d/w":"latest","b/y":"latest"})");

    Opts o;
    // An empty map is sent as an empty object, not left out or null, and the platform is filled in
    // although the options carry none. An absent org adds no key.
    EXPECT_EQ(dump_compact(resolve_request_body(PackageMap{}, o)), R"({"packages":{},"platform":"linux"})");
}

TEST(SweepHints, StaleInstall) {
    struct Case {
        std::string name, action, cmd;
    };
    const std::string plain = "reinstall under its current name, or search to find it";
    // The rename is suggested when there is an owner and the slug lacks the "orik-" prefix:
    // "acme/tool" becomes "acme/orik-tool". A slug already prefixed is not prefixed again, and
    // "tool" or "/tool" has no owner to build a new name from, so these get the plain advice. The
    // search uses the part after the slash.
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
    // The slug alone picks out the tool's own package, whatever its owner, and earns it the
    // self-update command. Other packages get advice in words and no command.
    Hint own = script_failed_hint("anyone/orik-wiki-cli", "boom");
    EXPECT_EQ(own.message, "anyone/orik-wiki-cli: install script failed -- skipped (boom)");
    EXPECT_EQ(own.cmd, "orik-wiki self-update");
    Hint other = script_failed_hint("acme/tool", std::string(500, 'x'));
    // Of a 500-character reason the first 120 are kept, with no mark to show that it was cut.
    EXPECT_EQ(other.message, "acme/tool: install script failed -- skipped (" + std::string(120, 'x') + ")");
    EXPECT_EQ(other.action, "skipped; the rest of the update continued -- re-run its install or check its install.sh");
    EXPECT_FALSE(other.cmd.has_value());
    std::string wide;
    // Each of these characters takes two bytes, so the reason is 130 characters or 260 bytes. The
    // expected text keeps 120 characters, which are 240 bytes: the limit counts characters.
    // Counting bytes would keep 60 of them, and an odd byte limit could split one and leave
    // invalid UTF-8.
    for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
    std::string cut;
    for (int i = 0; i < 120; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(script_failed_hint("a/b", wide).message, "a/b: install script failed -- skipped (" + cut + ")");
}

TEST(SweepHints, ForbiddenKeysAndConflictDeclarers) {
    PackageMap m;
    m.insert("oldorg/tool", "latest");
    m.insert("acme/other", "latest");
    // The name refused by the registry need not be the one asked for. Without an exact match, the
    // keys that share its slug are blamed, so "neworg/tool" leads back to "oldorg/tool".
    EXPECT_EQ(forbidden_request_keys(m, "neworg/tool"), (std::vector<std::string>{"oldorg/tool"}));
    EXPECT_TRUE(forbidden_request_keys(m, "neworg/nothing").empty());
    m.insert("neworg/tool", "latest");
    // Once the exact key is in the map it wins alone, and "oldorg/tool" is no longer returned
    // although its slug still matches.
    EXPECT_EQ(forbidden_request_keys(m, "neworg/tool"), (std::vector<std::string>{"neworg/tool"}));

    // Two packages declare the library with a string range. The other three hold an object, a
    // number, or an array in place of the dependency map, and must be passed over without an
    // error.
    Json installed = {{"z/decl", {{"dependencies", {{"acme/lib", "^2"}}}}},
                      {"a/decl", {{"dependencies", {{"acme/lib", "^1"}}}}},
                      {"b/object", {{"dependencies", {{"acme/lib", {{"v", 1}}}}}}},
                      {"c/number", {{"dependencies", {{"acme/lib", 3}}}}},
                      {"d/array", {{"dependencies", Json::array({"acme/lib"})}}}};
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The result is in name order, though "z/decl" was listed first, so a message built from it
    // stays stable.
    EXPECT_EQ(conflict_declarers(installed, "acme/lib"), (Pairs{{"a/decl", "^1"}, {"z/decl", "^2"}}));
    // Installed state that is not an object yields no declarers instead of throwing.
    EXPECT_TRUE(conflict_declarers(Json::array(), "acme/lib").empty());
}

// Skill delivery against a module directory and the skills root of a home
// in one temp dir.
class Skills : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv env;
    // SkillsRoot is built without a path and finds its directory through HOME. Each test must have
    // this set before it makes one, or it would work on the real home of whoever runs it.
    void SetUp() override { env.set("HOME", dir.path().string()); }
    fs::path module() const { return dir / "mod"; }
    fs::path root() const { return dir / ".claude" / "skills"; }
    // Opens the module anew at each call. The temporary lives until the end of the expression that
    // uses it, so the descriptor passed on is good for that one call and must not be kept.
    UniqueFd module_fd() const { return open_dir(module()); }
    std::vector<std::string> unit_names(const std::string& type) const {
        std::vector<std::string> names;
        // "tool" is the fallback name, used for a skill that sits at the module's root and has no
        // directory of its own to be named after.
        for (const SkillUnit& u : package_skill_units(module_fd().get(), type, "tool")) names.push_back(u.name);
        return names;
    }
    // `previously` holds the names an earlier version delivered, which is what entitles this run
    // to replace or remove them. The change is dropped without an undo, and what it delivered
    // stays on disk for the tests to inspect.
    SkillReconcile reconcile(const std::vector<std::string>& previously,
                             const SkillsBefore* before_scripts = nullptr) const {
        SkillsRoot skills;
        SkillChange change(skills, change_record("the prefix", "acme/tool", nullptr));
        return reconcile_package_skills(module_fd().get(), "app", "tool", skills, previously, change, before_scripts);
    }
    // What stands at the names of the module's skills now, as before its
    // install scripts run.
    SkillsBefore before_scripts() const {
        SkillsRoot skills;
        return skills_before_scripts(module_fd().get(), "app", "tool", skills);
    }
    // Takes the skill `name` out of the root, as an uninstall does.
    static void uninstall_skill(const std::string& name) {
        SkillsRoot skills;
        Swap gone(skills.swaps(), name, change_record("the prefix", "acme/tool", nullptr));
        // False would mean there was no entry to take, so a mistyped name fails the test here.
        EXPECT_TRUE(gone.take()) << name;
    }
};

TEST_F(Skills, UnitsOfTheThreeLayouts) {
    // A directory below skills/ is a unit when it holds a SKILL.md; "b" has just a README and is
    // passed over.
    dir.write("mod/skills/a/SKILL.md", "a");
    dir.write("mod/skills/b/README.md", "no skill here");
    EXPECT_EQ(unit_names("app"), (std::vector<std::string>{"a"}));

    // A SKILL.md at the root adds a unit beside the nested ones. Its wording matters too, since
    // the directory names it mentions decide what travels with it.
    dir.write("mod/SKILL.md", "uses examples and the .cache");
    fs::create_directories(module() / "docs");
    fs::create_directories(module() / "examples");
    fs::create_directories(module() / "node_modules");
    fs::create_directories(module() / ".cache");
    dir.write("mod/notes", "a root file never qualifies");
    EXPECT_EQ(unit_names("app"), (std::vector<std::string>{"a", "tool"}));
    // For an app, a root directory goes along when SKILL.md mentions it: "examples" does and
    // "docs" does not. Being mentioned is not enough for the hidden ".cache".
    EXPECT_EQ(referenced_root_entries(module_fd().get(), "app"), (std::vector<std::string>{"examples"}));
    // For a package of type skill no mention is needed, so "docs" joins in. Hidden directories,
    // node_modules, skills and plain files such as "notes" still stay out.
    EXPECT_EQ(referenced_root_entries(module_fd().get(), "skill"), (std::vector<std::string>{"docs", "examples"}));

    // The plugin manifest turns the whole package into a single unit. The nested skill "a" is then
    // no unit of its own but travels inside the "skills" entry.
    dir.write("mod/.claude-plugin/plugin.json", "{}");
    auto units = package_skill_units(module_fd().get(), "skill", "tool");
    ASSERT_EQ(units.size(), 1u);
    std::vector<std::string> targets;
    for (const auto& [src, name] : units[0].entries) targets.push_back(name);
    EXPECT_EQ(targets, (std::vector<std::string>{"SKILL.md", ".claude-plugin", "skills", "docs", "examples"}));
}

TEST_F(Skills, DeliverAdoptCollideAndRemove) {
    dir.write("mod/skills/fresh/SKILL.md", "fresh");
    dir.write("mod/skills/fresh/sub/deep.md", "deep");
    // The link target is relative, so it resolves inside the delivered copy as well as inside the
    // module.
    fs::create_symlink("sub/deep.md", module() / "skills" / "fresh" / "link.md");
    fs::create_directories(module() / "skills" / "fresh" / "empty");
    ::chmod((module() / "skills" / "fresh" / "SKILL.md").c_str(), 0750);
    dir.write("mod/skills/same/SKILL.md", "same");
    dir.write("mod/skills/found/SKILL.md", "found");
    dir.write("mod/skills/filled/SKILL.md", "filled");
    dir.write("mod/skills/clash/SKILL.md", "ours");
    dir.write("mod/skills/mine/SKILL.md", "new content");
    dir.write(".claude/skills/found/SKILL.md", "found");
    dir.write(".claude/skills/filled/SKILL.md", "stale");
    // The snapshot must be taken here, after "found" and "filled" exist and before the writes
    // below. Taken later, it would count the script's own "same" as there beforehand, and nothing
    // would be adopted.
    const SkillsBefore before = before_scripts();
    // The install script lays "same" and fills the "filled" that stood
    // there; "found" was there before it ran.
    dir.write(".claude/skills/same/SKILL.md", "same");
    dir.write(".claude/skills/filled/SKILL.md", "filled");
    dir.write(".claude/skills/clash/SKILL.md", "ours");
    // The shared file is identical, so this extra one shows that whole trees are compared, not
    // just the files the package ships.
    dir.write(".claude/skills/clash/extra.md", "one extra file makes it differ");
    dir.write(".claude/skills/mine/SKILL.md", "edited by the user");
    dir.write(".claude/skills/dropped/SKILL.md", "old");
    fs::create_directories(root() / "precious");

    // "mine" was delivered before, so the user's edit does not protect it. "dropped" and
    // "gone-already" are no longer in the module. The last three are not plain entry names: joined
    // to the root, ".." would reach the directory above it and the empty name the root itself.
    SkillReconcile r = reconcile({"mine", "dropped", "gone-already", "", "..", "a/b"}, &before);
    // Adopted skills count as delivered too, so "same" is in both lists.
    EXPECT_EQ(r.delivered, (std::vector<std::string>{"fresh", "mine", "same"}));
    EXPECT_EQ(r.adopted, (std::vector<std::string>{"same"}));
    // Collisions cover whatever was left untouched, and `alike` is the part of them with identical
    // content. "filled" matches by now, but a directory of that name stood there before the script
    // ran, so it is not credited to the package.
    EXPECT_EQ(r.collisions, (std::vector<std::string>{"clash", "filled", "found"}));
    EXPECT_EQ(r.alike, (std::vector<std::string>{"filled", "found"}));
    // A name already missing from disk is still reported as removed, which lets it drop out of the
    // record.
    EXPECT_EQ(r.removed, (std::vector<std::string>{"dropped", "gone-already"}));
    EXPECT_EQ(read_file(root() / "fresh" / "SKILL.md"), "fresh");
    EXPECT_EQ(fs::status(root() / "fresh" / "SKILL.md").permissions(), static_cast<fs::perms>(0750));
    EXPECT_EQ(read_file(root() / "fresh" / "sub" / "deep.md"), "deep");
    EXPECT_EQ(fs::read_symlink(root() / "fresh" / "link.md"), "sub/deep.md") << "a link is delivered as a link";
    EXPECT_TRUE(fs::is_directory(root() / "fresh" / "empty"));
    EXPECT_EQ(read_file(root() / "mine" / "SKILL.md"), "new content");
    EXPECT_TRUE(fs::exists(root() / "clash" / "extra.md"));
    EXPECT_FALSE(fs::exists(root() / "dropped"));
    EXPECT_TRUE(fs::exists(root() / "precious")) << "names that are not plain entries are never removed";
    EXPECT_EQ(test::names_in(root()),
              (std::vector<std::string>{"clash", "filled", "found", "fresh", "mine", "precious", "same"}))
        << "the run's own directory goes with it";

    Hints hints = skill_reconcile_hints("acme/tool", r);
    // Three collisions come first in name order, then one line each for what was delivered,
    // adopted and removed: 3 + 1 + 1 + 1 = 6.
    ASSERT_EQ(hints.size(), 6u);
    EXPECT_EQ(hints[0].code, "SKILL_COLLISION");
    EXPECT_EQ(hints[0].message,
              "skill 'clash' already exists with different content and wasn't delivered by acme/tool; left it untouched");
    EXPECT_EQ(hints[0].action, "namespace skills by their owning package (e.g. bq25792-usage) to avoid clashes; if this "
                               "is the package's own install-script copy that has drifted, republish so the tarball "
                               "and script agree");
    // The template is shared by two messages and is a run-time string, so it has to go through
    // fmt::runtime, as fmt otherwise checks format strings at compile time.
    const std::string alike =
        "skill '{}' is already in place byte-identical, but nothing shows that acme/tool put it there (it was there "
        "before any install script of the package ran, or a run not yet settled is changing it); left it untouched "
        "and unrecorded";
    EXPECT_EQ(hints[1].code, "SKILL_COLLISION");
    EXPECT_EQ(hints[1].message, fmt::format(fmt::runtime(alike), "filled"));
    EXPECT_EQ(hints[2].message, fmt::format(fmt::runtime(alike), "found"));
    EXPECT_EQ(hints[3].message, "acme/tool installed 3 skill(s) to ~/.claude/skills: fresh, mine, same");
    EXPECT_EQ(hints[4].message,
              "1 skill(s) were already in place byte-identical (the package's install script put them there); "
              "recorded as delivered so upgrades and uninstall manage them: same");
    EXPECT_EQ(hints[5].message, "acme/tool removed 2 skill(s) this version dropped: dropped, gone-already");

    uninstall_skill("fresh");
    EXPECT_FALSE(fs::exists(root() / "fresh"));
    EXPECT_TRUE(fs::exists(root() / "same"));
}

// An entry alike at a unit's name is left unrecorded, with a message that
// says why, where the package's install script did not put it there: one a
// change of another run, not yet settled, laid (which that run's prefix may
// take away again), or another user's.
TEST_F(Skills, AnAlikeEntryNotTheScriptsIsLeftSayingWhy) {
    dir.write("mod/skills/laid/SKILL.md", "laid");
    dir.write("mod/skills/theirs/SKILL.md", "theirs");
    const SkillsBefore before = before_scripts();
    SkillsRoot others_run;
    others_run.made();
    Swap laid(others_run.swaps(), "laid", change_record("another prefix", "acme/lib", nullptr));
    // make_dir() gives a descriptor of the directory being built, and the /proc path writes into
    // it without knowing its temporary name.
    test::write_file_atomic(fs::path("/proc/self/fd") / std::to_string(laid.make_dir()) / "SKILL.md", "laid");
    // Placed but never committed, so the other run's change is still open. `laid` has to stay in
    // scope while the reconcile below runs.
    laid.place();
    dir.write(".claude/skills/theirs/SKILL.md", "theirs");
    // Giving files to another user needs root, hence the assertion: without the change of owner
    // the case would test nothing.
    ASSERT_EQ(::chown((root() / "theirs").c_str(), test::OTHER_USER, test::OTHER_USER), 0);
    ASSERT_EQ(::chown((root() / "theirs" / "SKILL.md").c_str(), test::OTHER_USER, test::OTHER_USER), 0);

    SkillReconcile r = reconcile({}, &before);
    EXPECT_EQ(r.delivered, std::vector<std::string>{});
    EXPECT_EQ(r.collisions, (std::vector<std::string>{"laid", "theirs"}));
    // "theirs" has identical content too, yet it is listed by its owner and not as alike, because
    // the advice differs: its owner has to remove it.
    EXPECT_EQ(r.alike, (std::vector<std::string>{"laid"}));
    EXPECT_EQ(r.theirs, (std::vector<std::string>{"theirs"}));
    Hints hints = skill_reconcile_hints("acme/tool", r);
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].message,
              "skill 'laid' is already in place byte-identical, but nothing shows that acme/tool put it there (it was "
              "there before any install script of the package ran, or a run not yet settled is changing it); left it "
              "untouched and unrecorded");
    EXPECT_EQ(hints[1].message,
              "skill 'theirs' already exists as another user's entry and wasn't delivered by acme/tool; left it "
              "untouched");
    EXPECT_EQ(hints[1].action, "it stays theirs: have them remove it, then install again to have the package's "
                               "delivered");
}

// Undone, a delivery puts back what it replaced and what it dropped, and
// takes away what it placed; a unit that cannot be built changes nothing.
TEST_F(Skills, ADeliveryIsUndoneWhole) {
    dir.write("mod/skills/kept/SKILL.md", "new");
    dir.write("mod/skills/fresh/SKILL.md", "fresh");
    dir.write(".claude/skills/kept/SKILL.md", "old");
    dir.write(".claude/skills/dropped/SKILL.md", "dropped");
    SkillsRoot skills;
    // The change is made here and not through the fixture's reconcile(), because the test needs to
    // hold it in order to undo it.
    SkillChange change(skills, change_record("the prefix", "acme/tool", nullptr));
    reconcile_package_skills(module_fd().get(), "app", "tool", skills, {"kept", "dropped"}, change);
    EXPECT_EQ(read_file(root() / "kept" / "SKILL.md"), "new");
    EXPECT_FALSE(fs::exists(root() / "dropped"));
    change.undo();
    EXPECT_EQ(read_file(root() / "kept" / "SKILL.md"), "old");
    EXPECT_EQ(read_file(root() / "dropped" / "SKILL.md"), "dropped");
    EXPECT_FALSE(fs::exists(root() / "fresh"));

    ::mkfifo((module() / "skills" / "kept" / "pipe").c_str(), 0600);
    // A new change is used because the first has already been undone. The fifo just added to
    // "kept" is what makes this delivery fail.
    SkillChange failing(skills, change_record("the prefix", "acme/tool", nullptr));
    expect_error([&] { reconcile_package_skills(module_fd().get(), "app", "tool", skills, {"kept"}, failing); },
                 "delivering skill 'kept': skills/kept/pipe is not a regular file");
    EXPECT_EQ(read_file(root() / "kept" / "SKILL.md"), "old") << "a unit that cannot be built replaces nothing";
    failing.undo();
    // "fresh" must be gone whether or not it had been placed by the time "kept" failed, so a
    // caller that gets the error still has to call undo().
    EXPECT_FALSE(fs::exists(root() / "fresh"));
}

// What a killed run's delivery left is settled against the installed state,
// which still records the package as it stood: the units the run placed go,
// except one the user has put a directory of their own in place of since,
// and what it replaced or dropped comes back.
TEST_F(Skills, AKilledDeliveryIsUndoneButForWhatTheUserChangedSince) {
    dir.write("mod/skills/kept/SKILL.md", "new");
    dir.write("mod/skills/fresh/SKILL.md", "fresh");
    dir.write("mod/skills/mine/SKILL.md", "the package's");
    dir.write(".claude/skills/kept/SKILL.md", "old");
    dir.write(".claude/skills/dropped/SKILL.md", "dropped");
    test::ChildOutcome killed = test::run_in_child([&] {
        SkillsRoot skills;
        // This is the package's entry as installed before the run. The settle below is given the
        // same version, which shows that the run never got as far as recording its result.
        const Json before = {{"version", "1.0.0"}};
        SkillChange change(skills, change_record("the prefix", "acme/tool", &before));
        reconcile_package_skills(module_fd().get(), "app", "tool", skills, {"kept", "dropped"}, change);
        // Ended as a kill ends it: nothing undone, nothing removed.
        ::_exit(0);
        // Not reached; it gives the lambda its int return type.
        return 0;
    });
    ASSERT_EQ(killed.exit_code, 0) << killed.err;
    ASSERT_EQ(read_file(root() / "kept" / "SKILL.md"), "new");
    // The delivered directory is removed and a new one made, so the name now holds a different
    // directory and not an edited copy of the one the run placed.
    fs::remove_all(root() / "mine");
    dir.write(".claude/skills/mine/SKILL.md", "the user's");

    // The prefix and the package name have to match those in the killed run's record, as they tie
    // its leftovers to this state.
    SkillsRoot{}.settle("the prefix", Json{{"acme/tool", {{"version", "1.0.0"}}}});
    EXPECT_EQ(read_file(root() / "kept" / "SKILL.md"), "old");
    EXPECT_EQ(read_file(root() / "dropped" / "SKILL.md"), "dropped");
    EXPECT_EQ(read_file(root() / "mine" / "SKILL.md"), "the user's");
    // "fresh" is gone, and so is the killed run's working directory, which would otherwise show up
    // in this list.
    EXPECT_EQ(test::names_in(root()), (std::vector<std::string>{"dropped", "kept", "mine"}));
}

// A skill named with a backslash is delivered under that name, so it goes
// like any other once its version drops it or its package is removed.
TEST_F(Skills, ABackslashInANameIsNoReasonToKeepTheSkill) {
    dir.write("mod/skills/kept/SKILL.md", "kept");
    // On Linux a backslash is an ordinary character in a file name, unlike the slash in "a/b", so
    // this is one plain entry below the root. The doubled backslash in the source stands for a
    // single one.
    dir.write(".claude/skills/win\\dropped/SKILL.md", "old");
    dir.write(".claude/skills/win\\uninstalled/SKILL.md", "old");
    SkillReconcile r = reconcile({"kept", "win\\dropped"});
    EXPECT_EQ(r.removed, std::vector<std::string>{"win\\dropped"});
    uninstall_skill("win\\uninstalled");
    EXPECT_EQ(test::names_in(root()), std::vector<std::string>{"kept"});
}

TEST_F(Skills, RootIsUnderTheHomeDirectory) { EXPECT_EQ(user_skills_root()->path(), dir / ".claude" / "skills"); }

}  // namespace
}  // namespace orik::commands::pkg::install
