// `pkg install` end to end against the fake registry: the files it writes,
// the output in both modes, reinstalls, the lock file, and `pkg list`/`why`.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/pkg/install_fixture.hpp"
#include "support/child_process.hpp"
#include "support/read_file.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Runs the real command line through env against a fake registry, then compares exit status, both
// output streams, the requests the registry recorded and the files left on disk. Tests that need
// both packages begin with serve_both(), which must come before the first run. lib_entry and
// app_entry are the entries the registry sends, and the expected state and lock documents are
// built from those same values. Times cannot be predicted, so is_timestamp checks their shape and
// the test copies the written value into the document it expects. Tests with several runs clear
// the recorded requests in between, so that only the last run is counted.
bool is_timestamp(const Json& v) {
    // Built once, on the first call. regex_match needs the whole string to fit, so trailing text
    // fails, but only digits are checked: a month of 99 would pass.
    static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // The type is tested first because get<std::string>() throws on anything but a string; a
    // missing member, which reads as null, gives false instead.
    return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

TEST_F(PkgInstall, TwoPackagesWithADependencyInJsonMode) {
    serve_both();
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;

    // acme/lib was never named on the command line, yet it is listed and counted: "count" covers
    // dependencies too, and a dependency stands before the package that needs it.
    Json expected_out = {
        {"status", "ok"},
        {"data",
         {{"installed",
           {{{"name", "acme/lib"}, {"version", "1.0.0"}, {"type", "app"}},
            {{"name", "acme/app"}, {"version", "2.1.0"}, {"type", "skill"}}}},
          {"count", 2}}},
        {"hints",
         {{{"level", "info"},
           {"code", "SKILLS_DELIVERED"},
           {"message", "acme/app installed 1 skill(s) to ~/.claude/skills: app"}}}}};
    // Compared as text and not as parsed JSON, so a change of indentation, member order or the
    // final newline fails as well.
    EXPECT_EQ(r.out, dump_pretty(expected_out) + "\n");
    // The script's output is captured and echoed to standard error.
    EXPECT_EQ(r.err, "script out\nscript err\n");

    // The requests: one resolve with exactly these members, the key, two tarballs.
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    // An ASSERT and not an EXPECT, because the next line indexes the first element.
    ASSERT_EQ(resolves.size(), 1u);
    // Only the package asked for is sent; the dependency comes in through the registry's answer. A
    // reference without a version goes out as "latest".
    EXPECT_EQ(resolves[0].body, R"({"packages":{"acme/app":"latest"},"platform":"linux"})");
    EXPECT_EQ(registry.requests_to("GET", "/api/signing-key").size(), 1u);
    EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").size(), 1u);
    EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/app-2.1.0.tgz").size(), 1u);

    // .installed.json: two-space JSON without a trailing newline, keys in order.
    std::string installed_text = state(".installed.json");
    // Parsing the file and printing it again must give back the same bytes, which holds only if
    // the file was written in exactly dump_pretty's form.
    Json installed = Json::parse(installed_text);
    EXPECT_EQ(installed_text, dump_pretty(installed));
    // These checks must come before the comparison below: entry() copies installedAt out of the
    // file under test, so there that member equals itself whatever it holds.
    ASSERT_TRUE(is_timestamp(installed["acme/lib"]["installedAt"])) << installed_text;
    ASSERT_TRUE(is_timestamp(installed["acme/app"]["installedAt"])) << installed_text;
    // Builds the record expected for one package. Version, type, slug, dependencies and integrity
    // are taken from the registry's entry; the literals are what is recorded for an entry of this
    // test where the registry gave nothing else.
    auto entry = [&](const Json& sent, const char* name, Json delivered) {
        Json e{{"version", sent["version"]},     {"type", sent["type"]},
               {"owner", "acme"},                {"slug", sent["slug"]},
               {"dependencies", sent["dependencies"]}, {"needs_sudo", false},
               {"installedAt", installed[name]["installedAt"]}, {"integrity", sent["integrity"]},
               {"org_id", nullptr},              {"org_name", nullptr},
               {"dev", false},                   {"optional", false},
               {"delivered_skills", delivered}};
        // Where they went, once there are any: the home of the run.
        if (!delivered.empty()) e["skills_dir"] = (env.home() / ".claude" / "skills").string();
        return e;
    };
    // acme/lib delivered nothing, so its record has an empty "delivered_skills" and no
    // "skills_dir" at all; acme/app has both.
    EXPECT_EQ(installed, (Json{{"acme/lib", entry(lib_entry, "acme/lib", Json::array())},
                               {"acme/app", entry(app_entry, "acme/app", {"app"})}}));

    // .lock.json: the entries as sent, the order, the lock entries, the time.
    std::string lock_text = state(".lock.json");
    Json lock = Json::parse(lock_text);
    EXPECT_EQ(lock_text, dump_pretty(lock));
    // The lock's record differs from the installed one: it keeps the tarball address, and leaves
    // out installedAt, needs_sudo, org_name and the delivered skills, which describe this
    // machine's install or are not needed to repeat it.
    auto lock_entry = [](const Json& sent) {
        return Json{{"version", sent["version"]},   {"type", sent["type"]},         {"owner", "acme"},
                    {"slug", sent["slug"]},         {"integrity", sent["integrity"]}, {"dependencies", sent["dependencies"]},
                    {"tarball", sent["tarball"]},   {"org_id", nullptr},            {"dev", false},
                    {"optional", false}};
    };
    ASSERT_TRUE(is_timestamp(lock["generatedAt"]));
    // "resolved" holds the registry's entries whole, "order" only their names in install order,
    // and "packages" the reduced records under their names. generatedAt is copied from the file,
    // hence the shape check just above.
    EXPECT_EQ(lock, (Json{{"resolved", {lib_entry, app_entry}},
                          {"order", {"acme/lib", "acme/app"}},
                          {"packages", {{"acme/lib", lock_entry(lib_entry)}, {"acme/app", lock_entry(app_entry)}}},
                          {"generatedAt", lock["generatedAt"]}}));

    // The cache holds exactly the verified bytes; the key is pinned.
    EXPECT_EQ(read_file(prefix / ".cache" / "acme__lib-1.0.0.tgz"), pkgs.bytes_of(lib_entry));
    EXPECT_EQ(read_file(prefix / ".cache" / "acme__app-2.1.0.tgz"), pkgs.bytes_of(app_entry));
    // Pins are filed under the registry's address, so the expected document takes its only key
    // from the fake registry's own URL.
    EXPECT_EQ(Json::parse(read_file(prefix / ".cache" / "registry-keys.json")),
              (Json{{registry.url(), {{"key_id", "test-key-1"}, {"public_key", pkgs.key.public_key_base64()}}}}));

    // Module directories, the script's work, the delivered skill; no staging left.
    EXPECT_EQ(read_file(prefix / "acme" / "lib" / "lib.txt"), "lib v1\n");
    EXPECT_EQ(read_file(prefix / "acme" / "app" / "marker.txt"), "installed\n");
    EXPECT_EQ(read_file(skills() / "app" / "SKILL.md"), "---\nname: app\n---\nRead the docs first.\n");
    EXPECT_EQ(read_file(skills() / "app" / "docs" / "guide.md"), "# guide 2.1.0\n");
    // The delivered copy has the skill's text and its docs directory, but not the script that
    // installs the package.
    EXPECT_FALSE(fs::exists(skills() / "app" / "install.sh"));
    std::vector<std::string> owner_dir;
    // directory_iterator gives entries in no fixed order, so the names are sorted before they are
    // compared. The exact list also catches any staging directory left beside the modules.
    for (auto& e : fs::directory_iterator(prefix / "acme")) owner_dir.push_back(e.path().filename().string());
    std::sort(owner_dir.begin(), owner_dir.end());
    EXPECT_EQ(owner_dir, (std::vector<std::string>{"app", "lib"}));
}

// Same packages without --json. With --json the script's "script out" is moved to standard error,
// so that standard output stays one JSON document; here it reaches standard output, ahead of the
// summary because the script runs first.
TEST_F(PkgInstall, HumanModePrintsTheSummaryLineAndHintLines) {
    serve_both();
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The script inherits both streams; the run adds its line and its hints.
    EXPECT_EQ(r.out, "script out\n2 package(s) installed. (run: orik-wiki pkg list)\n");
    EXPECT_EQ(r.err, "script err\nhint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n");
}

// Proves that nothing is done a second time by taking away the script's marker file: had the
// script run again, the marker would be back.
TEST_F(PkgInstall, ReinstallingTheSameVersionsDownloadsAndRunsNothing) {
    serve_both();
    install_both();
    // Kept as text, since a reinstall must leave the whole file as it was, installedAt included.
    // The lock is kept parsed, because it is compared member by member and its generatedAt is left
    // out of that.
    std::string installed = state(".installed.json");
    Json lock_before = Json::parse(state(".lock.json"));
    fs::remove(prefix / "acme" / "app" / "marker.txt");
    // Stages a killed run left behind go even when nothing is reinstalled.
    const fs::path stage = prefix / "acme" / fmt::format(".orik-wiki-stage-{}-0123456789abcdef", ended_process_id());
    // The stage is given content, so clearing it means removing a tree and not just an empty
    // directory.
    fs::create_directories(stage / "was" / "lib");
    // Forgets the downloads of install_both(), which would otherwise make the two tarball checks
    // below fail.
    registry.clear_requests();

    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Json out = r.out_json();
    // The count is of the packages resolved, not of those changed, so it is 2 even though neither
    // was touched.
    EXPECT_EQ(out["data"]["count"], 2);
    // The skill is still in place, so nothing was delivered and the "hints" member is left out
    // altogether, not sent as an empty array.
    EXPECT_FALSE(out.contains("hints")) << r.out;
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/app-2.1.0.tgz").empty());
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").empty());
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app" / "marker.txt")) << "the install script ran again";
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(state(".installed.json"), installed);
    Json lock = Json::parse(state(".lock.json"));
    EXPECT_EQ(lock["resolved"], lock_before["resolved"]);
    EXPECT_EQ(lock["order"], lock_before["order"]);
    EXPECT_EQ(lock["packages"], lock_before["packages"]);
}

// The lock a run writes keeps what the previous one listed: a package already
// there replaces the first element of its name and keeps its place in
// "order"; a new one is appended; other members are not carried over.
TEST_F(PkgInstall, TheLockKeepsItsEarlierEntriesAndTheirPlaces) {
    serve_both();
    fs::create_directories(prefix);
    // A second element with the name acme/lib, to show that only the first of that name is
    // replaced.
    Json dup = {{"name", "acme/lib"}, {"version", "0.1.0"}};
    // "junk" and 7 have no shape the lock uses. They stand for content the run must carry through
    // without dropping it or failing on it.
    Json previous = {{"resolved", {{{"name", "acme/lib"}, {"version", "0.9.0"}}, dup, {{"name", "z/other"}}, "junk"}},
                     {"order", {"z/other", "acme/lib", 7}},
                     {"packages", {{"z/other", {{"version", "3.0.0"}}}}},
                     {"extra", true}};
    write_file_atomic(prefix / ".lock.json", previous.dump());
    install_both();
    Json lock = Json::parse(state(".lock.json"));
    // Traced by index: 0 was acme/lib 0.9.0 and becomes the new entry, 1 (the duplicate), 2 and 3
    // stay, and acme/app, not listed before, is appended as 4.
    EXPECT_EQ(lock["resolved"], Json::array({lib_entry, dup, {{"name", "z/other"}}, "junk", app_entry}));
    // acme/lib already stood at index 1, so it is not added again; only acme/app is appended,
    // after the 7 that is no name.
    EXPECT_EQ(lock["order"], Json::array({"z/other", "acme/lib", 7, "acme/app"}));
    EXPECT_EQ(lock["packages"]["z/other"], previous["packages"]["z/other"]);
    EXPECT_FALSE(lock.contains("extra"));
}

// The module and its record stay; only the delivered copy is removed. The run has to notice that
// from the skills directory, as the recorded version alone would say there is nothing to do.
TEST_F(PkgInstall, ADeletedSkillIsDeliveredAgainWithoutReextracting) {
    serve_both();
    install_both();
    std::string before = Json::parse(state(".installed.json"))["acme/app"]["installedAt"];
    fs::remove_all(skills() / "app");
    RunResult r = env.run({"pkg", "install", "acme/app"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The hint is all of standard error. Had the install script run again, its "script err" would
    // stand before it, since without --json the script writes to the same stream.
    EXPECT_EQ(r.err, "hint [SKILLS_DELIVERED]: acme/app installed 1 skill(s) to ~/.claude/skills: app\n");
    EXPECT_TRUE(fs::exists(skills() / "app" / "SKILL.md"));
    Json installed = Json::parse(state(".installed.json"));
    // An unchanged time shows the record was kept and not made anew by a second install.
    EXPECT_EQ(installed["acme/app"]["installedAt"], before);
    EXPECT_EQ(installed["acme/app"]["delivered_skills"], Json::array({"app"}));
}

// A skill found in place holding just what the package ships is taken for
// the package's only where its install script put it there: one another
// prefix's install delivered (which that prefix records, and removes with
// the package), or one that stood there before the script ran, stays as it
// is, unrecorded, and no uninstall here takes it away.
TEST_F(PkgInstall, AnAlikeSkillIsAdoptedOnlyWhereTheInstallScriptPutIt) {
    // Only acme/lib is served up front. The app's files differ from case to case, so it is
    // published again inside the loop.
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    const fs::path other = env.home() / "other-prefix";
    // The three flags in the middle set the scene before the run; adopted is the outcome, and the
    // hints, the record and the effect of the uninstall are all derived from it.
    struct Case {
        const char* what;
        bool script_lays;
        bool other_prefix_first;
        bool copy_first;
        bool adopted;
    };
    // In the last case the script lays the very same files, yet the skill is not adopted: what
    // counts is whether it stood there before the script ran, not whether the script wrote it.
    const std::vector<Case> cases = {
        {"laid by its install script", true, false, false, true},
        {"delivered by another prefix's install", false, true, false, false},
        {"there before the script ran", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one home, so a skill or record left by the case before would itself
        // count as already there and change the outcome.
        for (const fs::path& p : {prefix, other, skills()}) fs::remove_all(p);
        TestPackage app = app_package();
        if (c.script_lays)
            app.files["install.sh"] =
                "mkdir -p \"$HOME/.claude/skills/app\" && cp -R SKILL.md docs \"$HOME/.claude/skills/app/\"\n";
        pkgs.resolve_with(Json::array({lib_entry, pkgs.publish(app)}));
        // Both prefixes deliver into the skills directory of the same home, which is how one
        // install comes upon the other's skill. The setting must be put back, or the run under
        // test would go to the other prefix.
        if (c.other_prefix_first) {
            use_install_prefix(env, other);
            ASSERT_EQ(env.run({"pkg", "install", "acme/app"}).status, 0);
            use_install_prefix(env, prefix);
        }
        // Written from the package's own contents, so the copy matches what the package ships and
        // differs only in who put it there.
        if (c.copy_first) {
            write_file_creating_dirs(skills() / "app" / "SKILL.md", app.files["SKILL.md"]);
            write_file_creating_dirs(skills() / "app" / "docs" / "guide.md", app.files["docs/guide.md"]);
        }

        RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Json out = r.out_json();
        std::vector<std::string> codes;
        for (const Json& h : out["hints"]) codes.push_back(h["code"]);
        // A skill already taken is no failure: the run still ends with status 0, and
        // SKILL_COLLISION replaces both hints of an adoption.
        const std::vector<std::string> said = c.adopted ? std::vector<std::string>{"SKILLS_DELIVERED", "SKILLS_ADOPTED"}
                                                        : std::vector<std::string>{"SKILL_COLLISION"};
        EXPECT_EQ(codes, said) << r.out;
        EXPECT_EQ(installed_state(prefix)["acme/app"]["delivered_skills"],
                  c.adopted ? Json::array({"app"}) : Json::array());
        // Uninstalling shows who owns the skill: it goes only where this prefix recorded it, and
        // stays in the other two cases.
        ASSERT_EQ(env.run({"pkg", "uninstall", "acme/app"}).status, 0);
        EXPECT_EQ(fs::exists(skills() / "app" / "SKILL.md"), !c.adopted);
        // The uninstall in this prefix must not touch the other one's record, which still names
        // the skill.
        if (c.other_prefix_first) {
            EXPECT_EQ(installed_state(other)["acme/app"]["delivered_skills"], Json::array({"app"}));
        }
    }
}

// The version recorded again, where the module's name holds no directory:
// the package is installed again as where nothing stands there, never
// reported installed over what is no module.
TEST_F(PkgInstall, AModulesNameHoldingNoDirectoryIsInstalledAgain) {
    serve_both();
    install_both();
    const fs::path lib = prefix / "acme" / "lib";
    // lay puts the obstacle at the module's name. It runs after that name has been cleared, as
    // creating a symlink fails where something stands already.
    struct Case {
        const char* what;
        std::function<void()> lay;
    };
    const std::vector<Case> cases = {
        {"a plain file", [&] { write_file_atomic(lib, "not a module"); }},
        {"a link leading nowhere", [&] { fs::create_symlink(prefix / "gone", lib); }},
        {"a link to a file", [&] {
             write_file_atomic(prefix / "a-file", "not a module");
             fs::create_symlink(prefix / "a-file", lib);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears a real module directory each time: the one install_both() placed, and then the
        // one the case before installed again. The state file still records version 1.0.0.
        fs::remove_all(lib);
        c.lay();
        registry.clear_requests();
        RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        // symlink_status does not follow links, so this asks for a real directory at the name and
        // would not accept a link to one.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(lib)));
        EXPECT_EQ(try_read_file(lib / "lib.txt"), "lib v1\n");
        // The tarball is fetched anew, although the first install left a copy in the cache. The
        // requests were cleared for each case, so this counts one run only.
        EXPECT_EQ(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").size(), 1u);
        // The obstacle is gone and not kept aside under another name, and no staging directory
        // remains.
        EXPECT_EQ(test::names_in(prefix / "acme"), (std::vector<std::string>{"app", "lib"}));
    }
}

// A resolved name is a record's key whole: one holding a NUL is not the
// package whose name stops there, so that package's skills stay its own.
TEST_F(PkgInstall, ANameWithANulTakesNoOtherPackagesRecord) {
    serve_both();
    install_both();
    Json odd = lib_entry;
    // The length is given because the constructor would otherwise stop at the NUL: 8 characters of
    // acme/app, the NUL and the x make 10.
    odd["name"] = std::string("acme/app\0x", 10);
    pkgs.resolve_with(Json::array({odd}));
    RunResult r = env.run({"pkg", "install", "acme/lib"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(skills() / "app" / "SKILL.md"));
    Json installed = Json::parse(state(".installed.json"));
    EXPECT_EQ(installed["acme/app"]["delivered_skills"], Json::array({"app"}));
    // Looked up by the full ten-character name, which shows that the record was filed under it and
    // not under acme/app.
    EXPECT_EQ(installed[odd["name"].get<std::string>()]["delivered_skills"], Json::array());
}

TEST_F(PkgInstall, WithoutReferencesTheInstalledStateIsReplayed) {
    serve_both();
    // An empty prefix: nothing to install, and nothing asked.
    RunResult none = env.run({"pkg", "install", "--json"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out_json(), (Json{{"status", "ok"}, {"data", {{"installed", Json::array()}, {"note", "nothing to install"}}}}));
    // With nothing recorded the run ends before it asks for anything, the signing key included.
    EXPECT_TRUE(registry.requests().empty());

    install_both();
    // An entry whose version is not text is asked for as "latest".
    Json installed = Json::parse(state(".installed.json"));
    installed["acme/lib"]["version"] = 7;
    write_file_atomic(prefix / ".installed.json", dump_pretty(installed));
    registry.clear_requests();
    ASSERT_EQ(env.run({"pkg", "install"}).status, 0);
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    // Each recorded package is asked for at its recorded version, in the order of the state file.
    // Only acme/lib, whose version is now the number 7, falls back to "latest".
    EXPECT_EQ(resolves[0].body, R"({"packages":{"acme/lib":"latest","acme/app":"2.1.0"},"platform":"linux"})");
}

TEST_F(PkgInstall, RequestsCarryTheClientHeadersAndTheTarballAddressAsSent) {
    serve_both();
    env.set("ORIK_RAVU_TOKEN", "tok-1");
    // A tarball address with a query of its own reaches the registry unchanged.
    Json app = app_entry;
    // The escaped slash is the point: decoding the address and encoding it again could turn %2F
    // into a plain slash and change what the registry is asked for.
    app["tarball"] = app["tarball"].get<std::string>() + "?sig=a%2Fb&x=1";
    pkgs.resolve_with(Json::array({lib_entry, app}));
    ASSERT_EQ(env.run({"pkg", "install", "acme/app", "--json"}).status, 0);

    // An empty content_type means the header must be absent, as it is on the tarball requests.
    struct Expect {
        const char* method;
        std::string path;
        std::optional<std::string> content_type;
    };
    // The order is checked too: the resolve comes first, then the key, then the tarballs in
    // install order.
    const std::vector<Expect> expected = {
        {"POST", "/api/packages/resolve", "application/json"},
        {"GET", "/api/signing-key", "application/json"},
        {"GET", "/tarballs/acme/lib-1.0.0.tgz", std::nullopt},
        {"GET", "/tarballs/acme/app-2.1.0.tgz", std::nullopt},
    };
    auto requests = registry.requests();
    // Stops here on a wrong count, because the loop and the check of requests[3] index by
    // position.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const RecordedRequest& req = requests[i];
        EXPECT_EQ(req.method, expected[i].method) << i;
        EXPECT_EQ(req.path, expected[i].path) << i;
        EXPECT_EQ(req.header("content-type"), expected[i].content_type) << req.path;
        // The token goes with the tarball downloads as well, not only with the API calls.
        EXPECT_EQ(req.header("authorization"), "Bearer tok-1") << req.path;
        EXPECT_EQ(req.header("x-orik-platform"), "linux-x64") << req.path;
        EXPECT_EQ(req.header("user-agent"), "orik-wiki-cli/1.0.82") << req.path;
    }
    // target keeps the query string, while path, compared in the loop, is without it.
    EXPECT_EQ(requests[3].target, "/tarballs/acme/app-2.1.0.tgz?sig=a%2Fb&x=1");
    EXPECT_EQ(Json::parse(state(".lock.json"))["packages"]["acme/app"]["tarball"], app["tarball"]);
}

// The run records nothing, so it leaves nothing it placed either: the
// modules and skills of the packages before the failure go again.
TEST_F(PkgInstall, AFailureMidRunTakesAwayWhatTheRunPlaced) {
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    pkgs.serve_tarball(app_entry);
    // This package is signed but its tarball is not served. It stands after the failing one only
    // to show that the run never gets to it.
    TestPackage third = lib_package();
    third.slug = "third";
    Json bad_app = app_entry;
    // A hash of the right form that does not match the served tarball, so the run fails in
    // comparing it, after the download.
    bad_app["integrity"] = "sha256-" + std::string(64, '0');
    pkgs.resolve_with(Json::array({lib_entry, bad_app, pkgs.sign(third)}));
    RunResult r = env.run({"pkg", "install", "acme/app", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("integrity check failed for acme/app@2.1.0: ", 0),
              0u)
        << r.err;
    // acme/lib was downloaded, so the run did get past it. Its missing directory below therefore
    // means it was taken away again, not that it was never reached.
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/lib-1.0.0.tgz").size() == 1u);
    EXPECT_FALSE(fs::exists(prefix / "acme" / "lib"));
    EXPECT_FALSE(fs::exists(prefix / "acme" / "app"));
    EXPECT_TRUE(registry.requests_to("GET", "/tarballs/acme/third-1.0.0.tgz").empty()) << "the run ends at the failure";
    EXPECT_EQ(state(".installed.json"), "<missing>");
    EXPECT_EQ(state(".lock.json"), "<missing>");
}

TEST_F(PkgInstall, ResolveRequestCarriesTheOptions) {
    pkgs.serve_key();
    pkgs.resolve_with(Json::array());
    // acme/x is given twice and the later reference wins, so "latest" replaces 1.0.0 while the
    // name keeps its first place. The empty --org is sent as an empty string and not dropped, and
    // an unknown platform is passed on as given.
    ASSERT_EQ(env.run({"pkg", "install", "acme/x@1.0.0", "acme/y", "acme/x", "--org", "", "--platform", "amiga", "-D"}).status, 0);
    auto resolves = registry.requests_to("POST", "/api/packages/resolve");
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0].body,
              R"({"packages":{"acme/x":"latest","acme/y":"latest"},"platform":"amiga","org":"","includeDev":true})");
    // An empty answer still writes both files.
    EXPECT_EQ(Json::parse(state(".installed.json")), Json::object());
    EXPECT_EQ(Json::parse(state(".lock.json"))["order"], Json::array());
}

TEST_F(PkgInstall, ListAndWhyReadTheInstalledState) {
    serve_both();
    RunResult empty = env.run({"pkg", "list", "--json"});
    EXPECT_EQ(empty.out_json()["data"], (Json{{"count", 0}, {"packages", Json::array()}}));

    install_both();
    RunResult list = env.run({"pkg", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    // "dependencies" is the number of them here, not their names: 0 for acme/lib and 1 for
    // acme/app.
    EXPECT_EQ(list.out_json()["data"],
              (Json{{"count", 2},
                    {"packages",
                     {{{"name", "acme/lib"}, {"version", "1.0.0"}, {"type", "app"}, {"owner", "acme"}, {"dependencies", 0}},
                      {{"name", "acme/app"}, {"version", "2.1.0"}, {"type", "skill"}, {"owner", "acme"}, {"dependencies", 1}}}}}));

    // A bare slug is enough where a single installed package has it; the answer gives the full
    // name. Each dependent is a path that starts at the package in need and ends at the one asked
    // about.
    RunResult why = env.run({"pkg", "why", "lib", "--json"});
    ASSERT_EQ(why.status, 0) << why.err;
    EXPECT_EQ(why.out_json()["data"], (Json{{"package", "acme/lib"},
                                           {"reason", "required by 1 installed package(s)"},
                                           {"dependents", Json::array({Json::array({"acme/app", "acme/lib"})})}}));
    // Without --json, why prints only the data as indented JSON, without the status member around
    // it.
    RunResult direct = env.run({"pkg", "why", "acme/app"});
    EXPECT_EQ(direct.out, dump_pretty(Json{{"package", "acme/app"},
                                          {"reason", "installed directly (no other installed package depends on it)"},
                                          {"dependents", Json::array()}}) + "\n");

    RunResult missing = env.run({"pkg", "why", "nope/x", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err_json()["data"]["error"], "nope/x is not installed");
}

TEST_F(PkgInstall, ListAndWhyTakeMalformedStateAsItComes) {
    fs::create_directories(prefix);
    // Three kinds of damage: a record whose dependencies are an array and whose type is a number,
    // a record that is plain text, and one that lists itself among its dependencies.
    write_file_atomic(prefix / ".installed.json", dump_pretty(Json{
        {"x/a", {{"slug", "tool"}, {"dependencies", {1, 2}}, {"type", 5}}},
        {"b", "text"},
        {"y/c", {{"slug", "tool"}, {"version", "1"}, {"dependencies", {{"x/a", "1"}, {"y/c", "2"}}}}}}));
    RunResult list = env.run({"pkg", "list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Members are passed on as they stand, even the type 5, and absent ones become null. Only an
    // object counts as dependencies, so the array of two gives 0 and the object of two gives 2.
    EXPECT_EQ(list.out_json()["data"],
              (Json{{"count", 3},
                    {"packages",
                     {{{"name", "x/a"}, {"version", nullptr}, {"type", 5}, {"owner", nullptr}, {"dependencies", 0}},
                      {{"name", "b"}, {"version", nullptr}, {"type", nullptr}, {"owner", nullptr}, {"dependencies", 0}},
                      {{"name", "y/c"}, {"version", "1"}, {"type", nullptr}, {"owner", nullptr}, {"dependencies", 2}}}}}));

    // Two owners of the slug: no guess. A package naming itself is its own dependent.
    RunResult ambiguous = env.run({"pkg", "why", "tool", "--json"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err_json()["data"]["error"], "tool is not installed");
    RunResult self = env.run({"pkg", "why", "y/c", "--json"});
    ASSERT_EQ(self.status, 0) << self.err;
    EXPECT_EQ(self.out_json()["data"], (Json{{"package", "y/c"},
                                            {"reason", "required by 1 installed package(s)"},
                                            {"dependents", Json::array({Json::array({"y/c", "y/c"})})}}));
    // Both verbs answer from the state file alone and never turn to the registry.
    EXPECT_TRUE(registry.requests().empty());
}

// A failing install must leave both state files exactly as they were.

}  // namespace
}  // namespace orik::test
