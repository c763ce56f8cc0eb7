// Root working in a checkout of another user's (a container's bind mount):
// the files the authoring verbs rewrite there stay the owner's, with the
// bits they had, so the owner can go on editing them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "e2e/pkg/author_fixture.hpp"
#include "support/read_file.hpp"
#include "support/tree_owner.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

// The description holds a second colon followed by a space, which a plain YAML scalar may not
// contain, so `pkg lint --fix` has something to rewrite in each file that carries this text.
const std::string kSkillToFold = "---\nname: helper\ndescription: Fix PR: adds x\n---\n# Helper\n";

class RootInTheirCheckout : public AuthorTest {
protected:
    // Root writes all the files first and give_tree hands them over last: a file written after it
    // would be root's before any command ran, and the ownership checks would say nothing about the
    // rewrite.
    void SetUp() override {
        AuthorTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        Json manifest = valid_manifest();
        manifest["type"] = "library";
        write_manifest(manifest);
        pkg.write("README.md", "# Tool\n\n" + std::string(200, 'r') + "\n![a](a.png) ![b](b.png) demo.mp4\n");
        pkg.write("docs/hero.png", "png");
        pkg.write("SKILL.md", kSkillToFold);
        pkg.write("skills/b/SKILL.md", kSkillToFold);
        ASSERT_TRUE(give_tree(pkg.path(), MOUNT_OWNER, MOUNT_OWNER));
        // Mode 0664 has the group write bit, which a file newly made under the common umask 022
        // would lack (0644), so bits that were not carried over show up.
        for (const char* file : {"package.json", "SKILL.md", "skills/b/SKILL.md"})
            fs::permissions(pkg / file, fs::perms(0664));
    }
};

TEST_F(RootInTheirCheckout, RewrittenFilesStayTheOwnersWithTheirBits) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rewritten;
    };
    const std::vector<Case> cases = {
        {{"pkg", "version", "patch", "--json"}, {"package.json"}},
        {{"pkg", "lint", "--fix", "--json"}, {"SKILL.md", "skills/b/SKILL.md"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> before;
        for (const std::string& file : c.rewritten) before.push_back(read_file(pkg / file));
        RunResult r = env.run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (std::size_t i = 0; i < c.rewritten.size(); ++i) {
            const fs::path file = pkg / c.rewritten[i];
            // Without this check a command that left the file alone would pass, since the owner
            // and the bits would be those SetUp gave.
            EXPECT_NE(read_file(file), before[i]) << file << " was not rewritten";
            struct stat st {};
            // lstat does not follow links, so a link left in the file's place would be examined
            // itself and not its target.
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, MOUNT_OWNER) << file;
            EXPECT_EQ(st.st_gid, MOUNT_OWNER) << file;
            EXPECT_EQ(st.st_mode & 07777, 0664u) << file;
        }
    }
}

}  // namespace
}  // namespace orik::test
