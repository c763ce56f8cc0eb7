// Every verb that writes where the user named it, in a directory a root step
// made (a CI checkout): the refusal names the place, its owner and the
// command that hands it back, and that command, pasted as printed, lets the
// verb through the first time. Root plays the user (through setpriv), so
// these run as root only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access/fs.hpp"
#include "e2e/pkg/author_fixture.hpp"
#include "support/advised_command.hpp"
#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
#include "support/served_repo.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"
#include "support/zip_fixture.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

const std::string kSkillNeedingAFix = "---\nname: helper\ndescription: Fix PR: adds x\n---\n# Helper\n";

class RefusedWrites : public AuthorTest {
protected:
    PackageFixture pkgs{registry};
    const RunAs user{THE_USER, THE_USER, {}};
    fs::path checkout;

    void SetUp() override {
        AuthorTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        use_install_prefix(env);
        ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
        ASSERT_TRUE(give_tree(tmp.path(), THE_USER, THE_USER));
        checkout = env.home() / "checkout";
        env.set_cwd(checkout);

        ServedRepo repo;
        repo.listings[""] = Json::parse(R"([{"name": "a.md"}])");
        repo.files = {{"a.md", "A"}};
        repo.serve(registry, "alice/site");
        registry.on("GET", "/api/pages/alice/site/archive",
                    Reply::text(200, zip_archive({{"a.md", "A"}}), "application/zip"));
        registry.on("GET", "/api/packages/acme/tool/1.0/assets",
                    Reply::json(200, {{"assets",
                                       {{{"filename", "tool.bin"},
                                         {"platform", "linux"},
                                         {"arch", "x64"},
                                         {"download_url", "/files/tool.bin"}}}}}));
        registry.on("GET", "/files/tool.bin", Reply::text(200, "bin", "application/octet-stream"));
        pkgs.serve_key();
        TestPackage lib;
        lib.slug = "lib";
        pkgs.resolve_with(Json::array({pkgs.publish(lib)}));
    }

    // The checkout as a root step leaves it: root's, open to others to read,
    // with a package in it.
    void root_checkout() const {
        fs::remove_all(checkout);
        fs::create_directories(checkout);
        Json manifest = valid_manifest();
        manifest["type"] = "library";
        write_file_atomic(checkout / "package.json", dump_pretty(manifest) + "\n");
        write_file_atomic(checkout / "README.md", "# Tool\n\n" + std::string(200, 'r') + "\n");
        write_file_atomic(checkout / "SKILL.md", kSkillNeedingAFix);
        fs::create_directories(checkout / "docs");
        write_file_atomic(checkout / "docs" / "hero.png", "png");
        for (const auto& entry : fs::recursive_directory_iterator(checkout))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
        fs::permissions(checkout, fs::perms(0755));
    }
};

TEST_F(RefusedWrites, EachVerbNamesTheOwnerAndItsAdviceWorks) {
    const std::vector<std::vector<std::string>> verbs = {
        {"pkg", "version", "patch"},
        {"pkg", "pack"},
        {"pkg", "init", "newpkg"},
        {"pkg", "lint", "--fix"},
        {"pkg", "add", "acme/lib"},
        {"repo", "clone", "alice/site", "--dir", "site"},
        {"repo", "pull", "alice/site"},
        {"release", "download", "acme/tool", "1.0", "--out", "."},
        {"repo", "download", "alice/site", "--out", "site.zip"},
    };
    const std::string advice = "sudo chown -R 2000 " + checkout.string();
    for (std::vector<std::string> args : verbs) {
        args.push_back("--json");
        SCOPED_TRACE(joined(args));
        root_checkout();
        env.run_as(user);
        RunResult r = env.run(args);
        env.run_as(std::nullopt);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string error = error_envelope(r)["data"].value("error", "");
        // The place named as the command names it, not as "." for the
        // working directory.
        EXPECT_NE(error.find(checkout.string() + " belongs to root: make it yours, or run this as root"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(advised_command(r), advice) << r.err;
        EXPECT_EQ(rounds_until_it_works(
                      env,
                      [&] {
                          env.run_as(user);
                          RunResult again = env.run(args);
                          env.run_as(std::nullopt);
                          return again;
                      },
                      user),
                  1);
    }
}

}  // namespace
}  // namespace orik::test
