// What an install killed in the middle of replacing a file leaves in the
// prefix, and the next run clearing it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "support/child_process.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class InstallLeftovers : public RegistryTest {
protected:
    PackageFixture pkgs{registry};
    fs::path prefix;

    void SetUp() override {
        RegistryTest::SetUp();
        prefix = use_install_prefix(env);
        pkgs.serve_key();
        pkgs.resolve_with(Json::array({pkgs.publish(TestPackage{})}));
    }
};

TEST_F(InstallLeftovers, TheNextRunRemovesTheCopiesOfKilledWritesOnly) {
    const pid_t ended = ended_process_id();
    struct Case {
        fs::path path;
        bool removed;
    };
    const std::vector<Case> cases = {
        // A run killed while replacing the state, the lock, the key pin or a cached tarball.
        {prefix / fmt::format("..installed.json.tmp-{}-0000000000000000", ended), true},
        {prefix / fmt::format("..lock.json.tmp-{}-7777777777777777", ended), true},
        {prefix / ".cache" / fmt::format("..registry-keys.json.tmp-{}-1111111111111111", ended), true},
        {prefix / ".cache" / fmt::format(".acme__tool-1.0.0.tgz.tmp-{}-2222222222222222", ended), true},
        // A writer still running may yet rename its copy.
        {prefix / fmt::format("..installed.json.tmp-{}-0000000000000000", ::getpid()), false},
        // Names that only look like a copy are someone else's.
        {prefix / fmt::format("..installed.json.tmp-{}-xxxxxxxxxxxxxxxx", ended), false},
        {prefix / fmt::format(".installed.json.tmp-{}", ended), false},
        {prefix / fmt::format("notes.tmp-{}-0000000000000000", ended), false},
        // The serial numbers copies once had in place of the random part.
        {prefix / fmt::format("..installed.json.tmp-{}-0", ended), false},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.path.parent_path());
        write_file_atomic(c.path, "{\"half");
    }
    fs::create_directories(prefix / fmt::format("..lock.json.tmp-{}-3333333333333333", ended));
    // Where the cache makes no unnamed files, a download is made in a
    // private directory of its run: one a killed run left goes with its
    // tarball; one holding anything else is no run's.
    struct Download {
        fs::path dir;
        const char* holds;
        bool removed;
    };
    const std::vector<Download> downloads = {
        {prefix / ".cache" / fmt::format(".orik-wiki-fetched-{}-4444444444444444", ended), "acme__tool-1.0.0.tgz",
         true},
        {prefix / ".cache" / fmt::format(".orik-wiki-fetched-{}-5555555555555555", ended), "notes/plan.txt", false},
        {prefix / ".cache" / fmt::format(".orik-wiki-fetched-{}-6666666666666666", ::getpid()), "acme__tool-1.0.0.tgz",
         false},
    };
    for (const Download& d : downloads) {
        fs::create_directories((d.dir / d.holds).parent_path());
        write_file_atomic(d.dir / d.holds, "half a tarball");
    }

    RunResult r = env.run({"pkg", "install", "acme/tool", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    for (const Download& d : downloads) EXPECT_EQ(fs::exists(d.dir), !d.removed) << d.dir;
    EXPECT_TRUE(fs::is_directory(prefix / fmt::format("..lock.json.tmp-{}-3333333333333333", ended))) << "only files are copies";
    EXPECT_EQ(read_file(prefix / "acme" / "tool" / "README.md"), "# tool\n");
}

}  // namespace
}  // namespace orik::test
