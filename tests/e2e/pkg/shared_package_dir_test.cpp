// pack, publish and the verbs that write the package directory, run where
// another user can make and rename entries (the package directory, its
// docs/, the output's directory, TMPDIR): what they pack, upload and write
// is the package's own, whatever that user lays there meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "e2e/pkg/author_fixture.hpp"
#include "support/child_process.hpp"
#include "support/held_program.hpp"
#include "support/read_file.hpp"
#include "support/written_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kMembers = {"./README.md", "./docs/a.md", "./package.json"};

class PkgSharedDirs : public AuthorTest {
protected:
    TempDir victim;  // the user's own directory, open to no one else
    fs::path secret, keep;
    std::string their_tarball;  // of the other user's: one file, secret.txt

    void SetUp() override {
        AuthorTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        write_manifest(valid_manifest());
        pkg.write("README.md", "# Tool\n\n" + std::string(200, 'r') + "\n");
        pkg.write("docs/a.md", "mine\n");
        for (const fs::path& shared : {pkg.path(), pkg / "docs", tmp.path()}) fs::permissions(shared, fs::perms::all);
        secret = victim.write("secret.txt", "root only\n");
        keep = victim.write("keep.txt", "kept\n");
        victim.write("a.md", "root only\n");
        for (const fs::path& own : {secret, keep, victim / "a.md"})
            fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
        TempDir theirs;
        theirs.write("secret.txt", "theirs\n");
        ASSERT_TRUE(run_process({"tar", "czf", (theirs / "t.tgz").string(), "-C", theirs.path().string(),
                                 "./secret.txt"})
                        .success());
        their_tarball = read_file(theirs / "t.tgz");
    }

    static void as_other_user(const std::function<bool()>& body) {
        ChildOutcome child = run_as_other_user(body);
        ASSERT_EQ(child.exit_code, 0) << child.err;
    }

    // The other user's own file put under `name` in place of what is there,
    // as a rename in the shared directory.
    static bool rename_own_over(const fs::path& name, const std::string& content) {
        fs::path own = name.parent_path() / ".theirs";
        write_file_atomic(own, content);
        return ::rename(own.c_str(), name.c_str()) == 0;
    }

    // Each directory a build works in, in `dir`, renamed aside and replaced
    // by one of the other user's with a list naming the user's secret and a
    // tarball of theirs in it.
    bool swap_work_dirs(const fs::path& dir) const {
        for (const std::string& name : names_in(dir)) {
            if (!name.starts_with(".orik-wiki-pack-")) continue;
            if (::rename((dir / name).c_str(), (dir / ("stolen" + name)).c_str()) != 0) return false;
            fs::create_directories(dir / name / "tree");
            write_file_atomic(dir / name / "files.txt", secret.string() + "\n");
            write_file_atomic(dir / name / "package.tgz", their_tarball);
        }
        return true;
    }

    // Every name in `dir` ending in `tail`.
    static std::vector<fs::path> ending_in(const fs::path& dir, const std::string& tail) {
        std::vector<fs::path> found;
        for (const std::string& name : names_in(dir))
            if (name.ends_with(tail)) found.push_back(dir / name);
        return found;
    }

    void expect_victim_untouched() const {
        EXPECT_EQ(read_file(secret), "root only\n");
        EXPECT_EQ(read_file(keep), "kept\n");
    }

    // The content of `member` in a tarball held in memory.
    std::string member_content(const std::string& tarball, const std::string& member) const {
        fs::path file = tmp.write("member.tgz", tarball);
        ProcessOptions o;
        o.capture_stdout = true;
        ProcessResult r = run_process({"tar", "xzOf", file.string(), member}, o);
        fs::remove(file);
        return r.out;
    }
};

// The other user acts while `tar` is about to run: on tar's file list, on
// docs/, on the names a partial tarball could have. The tarball holds the
// package's files, and nothing of the user's is written.
TEST_F(PkgSharedDirs, PackMeanwhileTakesNothingElse) {
    fs::create_directory(pkg / "out");
    fs::permissions(pkg / "out", fs::perms::all);
    HeldProgram tar(env, "tar");
    struct Case {
        const char* what;
        std::function<void(int run)> act;  // `run`: the process id of the run
    };
    const std::vector<Case> cases = {
        {"a list of theirs renamed over tar's",
         [&](int) {
             as_other_user([&] {
                 for (const fs::path& list : ending_in(tmp.path(), "files.txt"))
                     if (!rename_own_over(list, secret.string() + "\n")) return false;
                 return true;
             });
         }},
        {"docs/ swapped for a link",
         [&](int) { EXPECT_EQ(swap_for_link_as_other_user(pkg / "docs", victim.path()).exit_code, 0); }},
        {"a link at the name a partial tarball of this run would have",
         [&](int run) {
             fs::path at = pkg / "out" / (".x.tgz.tmp-" + std::to_string(run) + ".tgz");
             EXPECT_EQ(link_as_other_user(keep, at).exit_code, 0);
         }},
        {"the build's own directory swapped for one of theirs",
         [&](int) { as_other_user([&] { return swap_work_dirs(pkg / "out"); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<RunResult> r =
            tar.run({"pkg", "pack", "--json", "--out", "out/x.tgz"}, [&] { c.act(tar.parent_pid()); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 0) << r->err;
        ASSERT_FALSE(fs::is_symlink(pkg / "out/x.tgz"));
        std::string packed = read_file(pkg / "out/x.tgz");
        EXPECT_EQ(members(packed), kMembers);
        EXPECT_EQ(member_content(packed, "./docs/a.md"), "mine\n");
        expect_victim_untouched();
        // Back to the package as it was for the next case.
        if (fs::is_symlink(pkg / "docs")) {
            fs::remove(pkg / "docs");
            fs::rename(pkg / "docs.moved", pkg / "docs");
        }
        for (const std::string& name : names_in(pkg / "out")) fs::remove_all(pkg / "out" / name);
    }
}

// Once `tar` has packed, the other user renames a tarball of theirs over
// every tarball in TMPDIR, or swaps the build's own directory for one of
// theirs: the upload is the tarball the run packed.
TEST_F(PkgSharedDirs, PublishUploadsTheTarballItPacked) {
    env.set("ORIK_RAVU_TOKEN", "tok-shared-dirs");
    registry.on("POST", "/api/packages/tool/publish", Reply::json(200, {{"owner", "alice"}}));
    HeldProgram tar(env, "tar", HeldProgram::Hold::after);
    struct Case {
        const char* what;
        std::function<bool()> act;
    };
    const std::vector<Case> cases = {
        {"a tarball of theirs renamed over each",
         [&] {
             for (const fs::path& tarball : ending_in(tmp.path(), ".tgz"))
                 if (!rename_own_over(tarball, their_tarball)) return false;
             return true;
         }},
        {"the build's own directory swapped for one of theirs", [&] { return swap_work_dirs(tmp.path()); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::optional<RunResult> r = tar.run({"pkg", "publish", "--json"}, [&] { as_other_user(cases[i].act); });
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 0) << r->err;
        auto posts = registry.requests_to("POST", "/api/packages/tool/publish");
        ASSERT_EQ(posts.size(), i + 1);
        ASSERT_EQ(posts[i].parts.size(), 2u);
        EXPECT_EQ(members(posts[i].parts[1].content), kMembers);
        for (const std::string& name : names_in(tmp.path()))
            EXPECT_TRUE(name.starts_with("stolen") || name.starts_with(".orik-wiki-pack-")) << name;
        for (const std::string& name : names_in(tmp.path())) fs::remove_all(tmp / name);
    }
}

// A link another user laid where a verb reads or writes the package's
// files is never gone through: the file it names is neither read as the
// package's nor written.
TEST_F(PkgSharedDirs, WritersGoThroughNoLinkOfAnotherUser) {
    fs::path their_json = victim.write("their.json", R"({"version": "1.0.0", "hero": {"headline": "Big"}})");
    fs::path notes = pkg.write("notes.md", "---\nname: x\ndescription: Fix PR: adds x\n---\n");
    fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_write);
    const std::string before_json = read_file(their_json), before_notes = read_file(notes);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path link, target;
        int status;
    };
    const std::vector<Case> cases = {
        {"pkg version through package.json", {"pkg", "version", "patch", "--json"}, pkg / "package.json",
         their_json, 1},
        {"pkg add through package.json", {"pkg", "add", "acme/tool", "--json"}, pkg / "package.json", their_json, 1},
        {"lint --fix through package.json", {"pkg", "lint", "--fix", "--json"}, pkg / "package.json", their_json, 1},
        {"lint --fix through a SKILL.md", {"pkg", "lint", "--fix", "--json"}, pkg / "SKILL.md", notes, 0},
        {"init through ./tool", {"pkg", "init", "tool", "--type", "component", "--force", "--json"}, pkg / "tool",
         victim.path(), 1},
        {"pack --out through ./out", {"pkg", "pack", "--out", "out/x.tgz", "--json"}, pkg / "out", victim.path(), 1},
    };
    const std::string manifest = read_file(pkg / "package.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(pkg / "package.json");
        ASSERT_EQ(link_as_other_user(c.target, c.link).exit_code, 0);
        if (c.link != pkg / "package.json") write_manifest(valid_manifest());
        RunResult r = env.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(read_file(their_json), before_json);
        EXPECT_EQ(read_file(notes), before_notes);
        EXPECT_EQ(names_in(victim.path()),
                  (std::vector<std::string>{"a.md", "keep.txt", "secret.txt", "their.json"}));
        fs::remove(c.link);
    }
    pkg.write("package.json", manifest);
}

// A file of another user's laid at the name a verb rewrites lends the file
// written there none of its bits: the user's file gets what a new file gets.
TEST_F(PkgSharedDirs, WritersTakeNoBitsFromAnotherUsersFile) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fs::create_directory(pkg / "tool");
    fs::permissions(pkg / "tool", fs::perms::all);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path file;
        std::string theirs;  // what they lay there
    };
    const std::vector<Case> cases = {
        {"pkg version, package.json", {"pkg", "version", "patch", "--json"}, pkg / "package.json",
         valid_manifest().dump()},
        {"lint --fix, a SKILL.md", {"pkg", "lint", "--fix", "--json"}, pkg / "SKILL.md",
         "---\nname: x\ndescription: Fix PR: adds x\n---\n"},
        {"init --force, README.md", {"pkg", "init", "tool", "--type", "component", "--force", "--json"},
         pkg / "tool/README.md", "theirs\n"},
    };
    const std::string manifest = read_file(pkg / "package.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(c.file);
        as_other_user([&] {
            write_file_atomic(c.file, c.theirs);
            return ::chmod(c.file.c_str(), 06777) == 0;
        });
        RunResult r = env.run(c.args);
        struct stat st{};
        ASSERT_EQ(::lstat(c.file.c_str(), &st), 0) << r.out << r.err;
        EXPECT_EQ(st.st_uid, ::geteuid()) << r.out << r.err;
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << r.out << r.err;
        fs::remove(c.file);
        pkg.write("package.json", manifest);
    }
}

// The directory init would make, made by another user first (with a file
// of theirs in it): nothing of the user's is scaffolded into it, forced or
// not, and the refusal names its owner rather than offer --force.
TEST_F(PkgSharedDirs, InitScaffoldsIntoNoDirectoryOfAnotherUser) {
    as_other_user([&] {
        write_file_creating_dirs(pkg / "tool/theirs.txt", "theirs");
        return ::chmod((pkg / "tool").c_str(), 0777) == 0;
    });
    const std::string refusal = (fs::canonical(pkg.path()) / "tool").string() + " belongs to " + user_name(OTHER_USER) +
                                ", and no scaffolding goes into another user's directory: run this as that user, or "
                                "name a place of your own";
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "not forced");
        std::vector<std::string> args = {"pkg", "init", "tool", "--type", "app", "--json"};
        if (force) args.push_back("--force");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err_json()["data"]["error"], refusal) << r.err;
        EXPECT_EQ(names_in(pkg / "tool"), std::vector<std::string>{"theirs.txt"});
    }
}

// The lint reads no file through a link another user laid: its findings
// quote nothing of the file such a link names.
TEST_F(PkgSharedDirs, LintReadsNoLinkOfAnotherUser) {
    Json m = valid_manifest();
    m["type"] = "app";
    m["scripts"] = {{"install", "./install.sh"}, {"uninstall", "./uninstall.sh"}};
    write_manifest(m);
    fs::path mine = victim.write("setup.sh", "#!/bin/sh\ncp tool ~/.local/bin/tool  # the user's own line\n");
    ASSERT_EQ(link_as_other_user(mine, pkg / "install.sh").exit_code, 0);
    RunResult r = env.run({"pkg", "lint", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("the user's own line"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("the user's own line"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("install.sh missing from project root"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orik::test
