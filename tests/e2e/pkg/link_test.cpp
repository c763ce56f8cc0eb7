// `pkg link` and `pkg unlink` end to end under a temporary prefix: the link,
// the installed-state entry, and references that must never leave the prefix.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "e2e/pkg/author_fixture.hpp"
#include "support/hint_json.hpp"
#include "support/install_prefix.hpp"
#include "support/read_file.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// Links a checkout into a temporary prefix with the real command line and compares the link, the
// state file and the messages. SetUp only points the environment at the prefix; the directory does
// not exist until a test or a run creates it, and one test relies on that. Most runs go through
// run(), which asks for JSON, and the results are read back through state() and state_keys().
// Several tests lay a state file or a module by hand first, to show what linking replaces, keeps
// or refuses to touch.
class PkgLink : public AuthorTest {
protected:
    TempDir root;  // holds the prefix and a sentinel beside it
    fs::path prefix;
    TempDir checkout;

    // The manifest gives a slug and a version because both are used: the slug is compared with the
    // reference, and the version is what the state records.
    void SetUp() override {
        AuthorTest::SetUp();
        prefix = use_install_prefix(env, root / "prefix");
        checkout.write("package.json", R"({"slug": "tool", "version": "0.3.0"})");
    }

    // Takes the arguments by value so that --json can be added to a copy; tests can then pass the
    // same list again.
    RunResult run(std::vector<std::string> args) const {
        args.push_back("--json");
        return env.run(args);
    }
    Json state() const { return installed_state(prefix); }
    // Gives the keys in the order of the file, so tests can check that an entry keeps its place.
    std::vector<std::string> state_keys() const {
        std::vector<std::string> out;
        // Held in a variable because items() only refers to the document; looping over
        // state().items() directly would leave it referring to a destroyed temporary.
        Json s = state();
        for (const auto& [k, v] : s.items()) out.push_back(k);
        return out;
    }
};

TEST_F(PkgLink, LinkThenUnlink) {
    // The 2.0.0 in the reference has no effect on the record: the entry below has 0.3.0, from the
    // checkout's manifest.
    RunResult r = run({"pkg", "link", "alice/tool@2.0.0", "--path", checkout.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path module = prefix / "alice" / "tool";
    // The link leads to the resolved path, so the expectation must be resolved too in case the
    // temporary directory itself lies behind a symlink.
    fs::path canonical = fs::canonical(checkout.path());
    EXPECT_TRUE(fs::is_symlink(module));
    EXPECT_EQ(fs::read_symlink(module), canonical);
    EXPECT_TRUE(fs::is_directory(prefix / ".cache"));
    Json out = r.out_json();
    // Comparing the dumped text also fixes the order of the three members.
    EXPECT_EQ(out["data"].dump(),
              Json({{"linked", "alice/tool"}, {"path", canonical.string()}, {"target", module.string()}}).dump());
    EXPECT_EQ(out["hints"], Json::array({with_cmd(hint("info", "LINKED", "alice/tool now resolves to your local checkout"),
                                                  "orik-wiki pkg unlink alice/tool")}));
    Json entry = state()["alice/tool"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : entry.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "owner", "slug", "linked", "linked_path", "installedAt"}));
    EXPECT_EQ(entry["version"], "0.3.0");
    EXPECT_EQ(entry["owner"], "alice");
    EXPECT_EQ(entry["slug"], "tool");
    EXPECT_EQ(entry["linked"], true);
    EXPECT_EQ(entry["linked_path"], canonical.string());

    RunResult u = run({"pkg", "unlink", "alice/tool"});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(u.out_json()["data"], (Json{{"unlinked", "alice/tool"}, {"removed_link", true}}));
    EXPECT_EQ(codes(u.out_json()["hints"]), std::vector<std::string>{"UNLINKED"});
    // Looks at the name itself and not at what a link there would lead to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(module)));
    EXPECT_EQ(state(), Json::object());
    // Only the link is removed; unlinking must never reach through it into the checkout.
    EXPECT_EQ(read_file(checkout / "package.json"), R"({"slug": "tool", "version": "0.3.0"})");
}

TEST_F(PkgLink, CheckoutManifests) {
    // version is what the state must record, and hint_codes the hints in the order they are
    // printed.
    struct Case {
        std::string name;
        std::optional<std::string> manifest;  // nullopt: none
        std::string reference;
        std::string version;
        std::vector<std::string> hint_codes;
    };
    // Wherever the manifest gives no version as text, "linked" is recorded in its place, as with
    // the number 3 in the first case. The unreadable manifests count as none at all, even the 5000
    // nested arrays, and the link still succeeds.
    const std::vector<Case> cases = {
        {"slug differs", R"({"slug": "tool2", "version": 3})", "alice/tool", "linked", {"LINK_SLUG_MISMATCH", "LINKED"}},
        {"owner plays no part", R"({"slug": "tool"})", "bob/tool", "linked", {"LINKED"}},
        {"no manifest", std::nullopt, "tool", "linked", {"LINKED"}},
        {"not JSON", "{nope", "tool", "linked", {"LINKED"}},
        {"too deep", std::string(5000, '[') + std::string(5000, ']'), "tool", "linked", {"LINKED"}},
        {"not an object", R"(["slug", "x"])", "tool", "linked", {"LINKED"}},
    };
    for (const Case& c : cases) {
        // Each case starts without a manifest, or the one with none would read the file of the
        // case before.
        fs::remove(checkout / "package.json");
        if (c.manifest) checkout.write("package.json", *c.manifest);
        RunResult r = run({"pkg", "link", c.reference, "--path", checkout.path().string()});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(codes(r.out_json()["hints"]), c.hint_codes) << c.name;
        EXPECT_EQ(state()[c.reference]["version"], c.version) << c.name;
    }
    fs::remove(checkout / "package.json");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain read
    // of the manifest would hang the run.
    ASSERT_EQ(::mkfifo((checkout / "package.json").c_str(), 0600), 0);
    RunResult fifo = run({"pkg", "link", "tool", "--path", checkout.path().string()});
    EXPECT_EQ(fifo.status, 0) << "a FIFO manifest reads as none, without blocking";
    EXPECT_EQ(state()["tool"]["version"], "linked");

    // The FIFO has to go first: the write would otherwise open the pipe and not create a file.
    fs::remove(checkout / "package.json");
    checkout.write("package.json", R"({"slug": "tool2"})");
    Json mismatch = run({"pkg", "link", "alice/tool", "--path", checkout.path().string()}).out_json();
    // The mismatch only warns. It stands first among the hints, and the slug of the reference is
    // the one that is used.
    EXPECT_EQ(mismatch["hints"][0], hint("warn", "LINK_SLUG_MISMATCH",
                                         "the checkout declares slug 'tool2', but you are linking it as 'tool'"));
}

TEST_F(PkgLink, BadSources) {
    fs::path file = checkout.write("file.txt", "x");
    RunResult r = run({"pkg", "link", "tool", "--path", file.string()});
    EXPECT_EQ(r.status, 1);
    // An existing source is named by its resolved path, whereas the missing one below cannot be
    // resolved and is named as it was given.
    EXPECT_EQ(r.err_json()["data"]["error"], "link source " + fs::canonical(file).string() + " is not a directory");
    fs::path missing = checkout / "missing";
    RunResult m = run({"pkg", "link", "tool", "--path", missing.string()});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err_json()["data"]["error"],
              "resolving link source " + missing.string() + ": No such file or directory (os error 2)");
    // The source is checked before anything is created, so after two failures there is still no
    // prefix directory.
    EXPECT_FALSE(fs::exists(prefix));

    // Without a path, the current directory is the checkout.
    env.set_cwd(checkout.path());
    ASSERT_EQ(run({"pkg", "link", "tool"}).status, 0);
    EXPECT_EQ(fs::read_symlink(prefix / "tool"), fs::canonical(checkout.path()));
}

TEST_F(PkgLink, RelinkKeepsOneEntryInItsPlaceAndReplacesAnInstall) {
    // The entry stands between two others, so removing it and adding it again at the end would
    // show in the order of the keys.
    write_installed_state(prefix, Json::parse(R"({"acme/a": {"version": "1.0.0"}, "alice/tool": {"version": "1.0.0"},
                                                  "acme/b": {"version": "2.0.0"}})"));
    fs::create_directories(prefix / "alice" / "tool");
    write_file_atomic(prefix / "alice" / "tool" / "installed.txt", "from the registry");
    // Linked twice on purpose: the first run replaces a real directory with content, the second
    // replaces the link the first one made.
    ASSERT_EQ(run({"pkg", "link", "alice/tool", "--path", checkout.path().string()}).status, 0);
    ASSERT_EQ(run({"pkg", "link", "alice/tool", "--path", checkout.path().string()}).status, 0);
    EXPECT_EQ(state_keys(), (std::vector<std::string>{"acme/a", "alice/tool", "acme/b"}));
    EXPECT_TRUE(fs::is_symlink(prefix / "alice" / "tool"));
    std::vector<std::string> siblings;
    for (const auto& e : fs::directory_iterator(prefix / "alice")) siblings.push_back(e.path().filename());
    EXPECT_EQ(siblings, std::vector<std::string>{"tool"}) << "no staging or aside names left behind";
}

TEST_F(PkgLink, UnlinkCases) {
    fs::create_directories(prefix / "acme" / "installed");
    // Four records: an ordinary install, one whose "linked" is the string "true", one properly
    // linked, and one without the member. Apart from acme/installed, none has anything on disk.
    std::string registry_state =
        R"({"acme/installed": {"version": "1.0.0"}, "acme/x": {"linked": "true"}, "acme/y": {"linked": true}, "acme/z": {"version": "9"}})";
    write_file_atomic(prefix / ".installed.json", registry_state);

    RunResult installed = run({"pkg", "unlink", "acme/installed"});
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.err_json()["data"]["error"], "acme/installed is not linked");
    EXPECT_TRUE(fs::is_directory(prefix / "acme" / "installed"));
    // Compared as bytes: the refusal must not even write the same content back in another layout.
    EXPECT_EQ(read_file(prefix / ".installed.json"), registry_state);

    // "linked" must be JSON true.
    EXPECT_EQ(run({"pkg", "unlink", "acme/x"}).status, 1);

    // Only an entry: removed by moving the last entry into its slot.
    RunResult entry_only = run({"pkg", "unlink", "acme/y"});
    ASSERT_EQ(entry_only.status, 0) << entry_only.err;
    // There was no link to remove, only the record, and the run still succeeds; "removed_link"
    // tells the two situations apart.
    EXPECT_EQ(entry_only.out_json()["data"]["removed_link"], false);
    EXPECT_EQ(state_keys(), (std::vector<std::string>{"acme/installed", "acme/x", "acme/z"}));

    // Only a link: removed, the state file left unwritten, the target untouched.
    fs::create_symlink(checkout.path(), prefix / "acme" / "w");
    std::string before = read_file(prefix / ".installed.json");
    // A version in the reference is accepted and ignored, as the answer names plain acme/w.
    RunResult link_only = run({"pkg", "unlink", "acme/w@1.0.0"});
    ASSERT_EQ(link_only.status, 0) << link_only.err;
    EXPECT_EQ(link_only.out_json()["data"], (Json{{"unlinked", "acme/w"}, {"removed_link", true}}));
    EXPECT_EQ(read_file(prefix / ".installed.json"), before);
    EXPECT_TRUE(fs::exists(checkout / "package.json"));
}

TEST_F(PkgLink, ANonObjectStateFileIsWrittenBackUnchanged) {
    fs::create_directories(prefix);
    write_file_atomic(prefix / ".installed.json", "[1, 2]");
    ASSERT_EQ(run({"pkg", "link", "tool", "--path", checkout.path().string()}).status, 0);
    // An array has no keys to file an entry under, so the link succeeds but is not recorded, and
    // the content stays as it was.
    EXPECT_EQ(state(), Json::array({1, 2}));
}

// The installed state must be written once the link is placed or taken
// away: where it is marked immutable, either verb is refused before
// anything changes; where writing it fails all the same (here the file is a
// mount point, which no rename replaces), what stood at the module's name
// comes back and the state keeps what it recorded.
TEST_F(PkgLink, AStateThatCannotBeWrittenChangesNothing) {
    const fs::path state_file = prefix / ".installed.json";
    const fs::path module = prefix / "alice" / "tool";
    const std::string link_words = "pkg link alice/tool --path " + fs::canonical(checkout.path()).string();
    write_installed_state(prefix, Json{{"alice/tool", {{"version", "1.0.0"}, {"owner", "alice"}, {"slug", "tool"}}}});
    root.write("prefix/alice/tool/installed.txt", "from the registry");
    root.write("prefix/alice/tool/mine.txt", "kept by the user");
    // A run with the state file a mount point of its own.
    auto mounted_run = [&](const std::vector<std::string>& args) {
        // unshare gives the run a mount namespace of its own, and private propagation keeps the
        // mount from showing outside it. The shell gets the state file as $1 and binds it onto
        // itself; shift then drops it, and exec starts the program with the remaining arguments.
        std::vector<std::string> line = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                         "mount --bind \"$1\" \"$1\" && shift && exec \"$@\"", "sh",
                                         state_file.string(), binary_path()};
        line.insert(line.end(), args.begin(), args.end());
        line.push_back("--json");
        return env.run_program("/usr/bin/unshare", line);
    };
    // verb also goes into the expected messages, where "{}ed" makes "linked" or "unlinked".
    // expect_as_before checks what stood at the module's name before the run.
    struct Case {
        const char* verb;
        std::vector<std::string> args;
        std::function<void()> expect_as_before;
    };
    // The order matters: the link case needs the installed directory still in place, and the
    // unlink case then replaces that directory with a link.
    const std::vector<Case> cases = {
        {"link", {"pkg", "link", "alice/tool", "--path", checkout.path().string()},
         [&] {
             EXPECT_EQ(try_read_file(module / "installed.txt"), "from the registry");
             EXPECT_EQ(try_read_file(module / "mine.txt"), "kept by the user");
         }},
        {"unlink", {"pkg", "unlink", "alice/tool"},
         [&] { EXPECT_EQ(fs::read_symlink(module), fs::canonical(checkout.path())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        // Unlinking needs a link to begin with, so one is made before the state is recorded for
        // comparison. The conversion to std::string makes this compare the text and not two
        // pointers.
        if (c.verb == std::string("unlink")) {
            ASSERT_EQ(run(cases[0].args).status, 0);
        }
        const std::string recorded = read_file(state_file);
        // Checks what both cases share, the unchanged state file and a single name in the owner's
        // directory, and then the case's own part.
        auto expect_as_before = [&] {
            EXPECT_EQ(try_read_file(state_file), recorded);
            EXPECT_EQ(names_in(prefix / "alice"), std::vector<std::string>{"tool"}) << "nothing left beside it";
            c.expect_as_before();
        };
        // Setting the flag takes privileges and a file system that supports it. Where chattr
        // fails, this half is passed over and the test goes on with the mount.
        if (env.run_program("/usr/bin/chattr", {"+i", state_file.string()}).status == 0) {
            RunResult r = run(c.args);
            // Cleared before the checks, because an immutable file could be neither replaced by
            // the runs that follow nor removed with the temporary directory.
            env.run_program("/usr/bin/chattr", {"-i", state_file.string()});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err_json()["data"]["error"],
                      fmt::format("cannot {} alice/tool: {} is marked immutable or append-only, and cannot be "
                                  "replaced: clear that, then {} it again",
                                  c.verb, state_file.string(), c.verb))
                << r.err;
            EXPECT_EQ(r.err_json()["hints"][0]["cmd"], "sudo chattr -i -a " + state_file.string()) << r.err;
            expect_as_before();
        }
        // Tries the whole arrangement with a harmless command first. Where namespaces or mounts
        // are not allowed the test ends as skipped, the remaining case included.
        if (mounted_run({"--version"}).status != 0) GTEST_SKIP() << "no mount namespace of its own for the run";
        RunResult r = mounted_run(c.args);
        EXPECT_EQ(r.status, 1);
        // Renaming onto a mount point fails with EBUSY, error 16. By then the module had already
        // been changed, so this message also promises that the change was taken back.
        EXPECT_EQ(r.err_json()["data"]["error"],
                  fmt::format("writing .installed.json: {}: Device or resource busy (os error 16); nothing was {}ed: "
                              "{} is as it was",
                              state_file.string(), c.verb, module.string()))
            << r.err;
        expect_as_before();
    }
}

// Linked in place of a package that delivered skills, the entry keeps
// naming them, so that each stays named by one record: unlinked (or
// uninstalled), they go with it.
TEST_F(PkgLink, TheSkillsAnInstallDeliveredStayRecorded) {
    const fs::path skills = env.home() / ".claude" / "skills";
    const Json delivered = {{"delivered_skills", {"helper"}}, {"skills_dir", skills.string()}};
    Json entry = {{"version", "1.0.0"}, {"owner", "alice"}, {"slug", "tool"}};
    // The skill's members are merged into the record, so it looks like that of an install which
    // delivered one skill.
    entry.update(delivered);
    write_installed_state(prefix, Json{{"alice/tool", entry}});
    root.write("prefix/alice/tool/installed.txt", "from the registry");
    write_file_creating_dirs(skills / "helper" / "SKILL.md", "helps\n");

    ASSERT_EQ(run({"pkg", "link", "alice/tool", "--path", checkout.path().string()}).status, 0);
    // The new entry takes these two members over from the record it replaces. Without them nothing
    // would name the skill any more, and unlinking could not remove it.
    EXPECT_EQ(state()["alice/tool"]["delivered_skills"], delivered["delivered_skills"]);
    EXPECT_EQ(state()["alice/tool"]["skills_dir"], delivered["skills_dir"]);
    EXPECT_EQ(state()["alice/tool"]["linked"], true);
    EXPECT_EQ(try_read_file(skills / "helper" / "SKILL.md"), "helps\n");

    RunResult r = run({"pkg", "unlink", "alice/tool"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(state(), Json::object());
    EXPECT_EQ(names_in(skills), std::vector<std::string>{});
}

// Runs the same test once for each verb, on top of the fixture above.
class PkgLinkVerb : public PkgLink, public ::testing::WithParamInterface<const char*> {};

TEST_P(PkgLinkVerb, ReferencesThatWouldLeaveThePrefixAreRefused) {
    const std::string verb = GetParam();
    // Gives the prefix its own files, because .cache and .installed.json are themselves among the
    // references tried and must not be taken for modules.
    fs::create_directories(prefix / ".cache");
    write_file_atomic(prefix / ".cache" / "registry-keys.json", "{\"pins\": true}");
    write_file_atomic(prefix / ".installed.json", "{}");
    root.write("x/sentinel.txt", "beside the prefix");
    root.write("b/sentinel.txt", "beside the prefix");
    fs::create_symlink(root / "x", prefix / "planted");
    // The list has paths that climb out, names the prefix uses itself, too many parts, an empty
    // slug, dots in place of a name, and nothing at all.
    for (const char* reference : {"../x", "a/../b", ".cache", ".installed.json", "a/b/c", "a/", "./x", "..", ""}) {
        std::vector<std::string> args = {"pkg", verb, reference};
        // Only link takes a path. The checkout given is a valid one, so the reference is the only
        // thing left to refuse.
        if (verb == "link") args.insert(args.end(), {"--path", checkout.path().string()});
        RunResult r = run(args);
        EXPECT_EQ(r.status, 1) << verb << " " << reference;
        // value() gives an empty string where the member is absent, so a missing error fails the
        // next check and does not throw.
        std::string error = r.err_json()["data"].value("error", "");
        EXPECT_TRUE(error.starts_with("refusing to " + verb) || error.starts_with("invalid reference")) << error;
    }
    EXPECT_EQ(read_file(root / "x" / "sentinel.txt"), "beside the prefix");
    EXPECT_EQ(read_file(root / "b" / "sentinel.txt"), "beside the prefix");
    EXPECT_EQ(read_file(prefix / ".cache" / "registry-keys.json"), "{\"pins\": true}");
    EXPECT_EQ(read_file(prefix / ".installed.json"), "{}");
}

// Names each instance after its verb, so a failure report shows which of the two it was.
INSTANTIATE_TEST_SUITE_P(PkgLink, PkgLinkVerb, ::testing::Values("link", "unlink"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(PkgLink, APipeAtTheModulePathIsNeverReplaced) {
    fs::create_directories(prefix / ".cache");
    ASSERT_EQ(::mkfifo((prefix / "tool").c_str(), 0600), 0);
    RunResult r = run({"pkg", "link", "tool", "--path", checkout.path().string()});
    EXPECT_EQ(r.status, 1);
    // Linking replaces a directory or an older link, as shown above, but any other kind of file
    // stays, and symlink's own EEXIST, error 17, is reported.
    EXPECT_EQ(r.err_json()["data"]["error"], fmt::format("symlinking {} -> {}: File exists (os error 17)",
                                                         (prefix / "tool").string(),
                                                         fs::canonical(checkout.path()).string()));
    EXPECT_TRUE(fs::is_fifo(prefix / "tool"));
    // The link comes before the record, so where the link fails no state file is written.
    EXPECT_FALSE(fs::exists(prefix / ".installed.json"));
}

// Both verbs change what an install changes, so they wait for one in progress.
TEST_F(PkgLink, BothVerbsWaitForAnInstallInProgress) {
    fs::create_directories(prefix);
    // link comes first so that unlink has something to remove; otherwise the second pass could not
    // show a change of state.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pkg", "link", "alice/tool", "--path", checkout.path().string()},
          {"pkg", "unlink", "alice/tool"}}) {
        SCOPED_TRACE(joined(args));
        const Json before = state();
        // A flock belongs to the open file, and O_CLOEXEC keeps the started program from
        // inheriting it. A copy in the child would hold the lock even after the close here, and
        // the program would wait for itself.
        int fd = ::open((prefix / ".install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        RunningCli waiting = env.start(args);
        // Waits for the message and not for a length of time: once it is printed the run is known
        // to be held up, so the unchanged state below means something.
        ASSERT_TRUE(waiting.wait_for_err("waiting for another orik-wiki install to finish...\n"));
        EXPECT_EQ(state(), before) << "nothing changes while the install runs";
        ::close(fd);
        // Only after the descriptor is closed is the lock free, so waiting any earlier would never
        // end.
        RunResult r = waiting.wait();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(state(), before);
    }
}

}  // namespace
}  // namespace orik::test
