// The tar that pkg install and pkg pack run, and the gzip that tar runs, take
// no options from the user's environment: with them set, the same files go
// to the same places and the run says what it says without them. A tar that
// cannot be started fails pack with why.
#include <gtest/gtest.h>

#include "e2e/pkg/author_fixture.hpp"
#include "e2e/pkg/install_fixture.hpp"
#include "support/programs_on_path.hpp"
#include "support/read_file.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

struct TarVariable {
    const char* name;
    std::string value;
};

// `outside` is where the first would put what tar writes: each name made
// absolute below it, which -P keeps.
std::vector<TarVariable> tar_variables(const fs::path& outside) {
    return {{"TAR_OPTIONS", "-P --transform=s,^," + outside.string() + "/abs-,"},
            {"TAR_OPTIONS", "--transform=s,^,moved/,"},
            // Read by gzip, which warns about it.
            {"GZIP", "-9"}};
}

TEST_F(PkgInstall, TarTakesNoOptionsFromTheEnvironment) {
    TempDir outside;
    pkgs.serve_key();
    pkgs.serve_tarball(lib_entry);
    pkgs.resolve_with(Json::array({lib_entry}));
    RunResult plain = env.run({"pkg", "install", "acme/lib"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    int run = 0;
    for (const TarVariable& v : tar_variables(outside.path())) {
        SCOPED_TRACE(std::string(v.name) + "=" + v.value);
        fs::remove_all(outside.path());
        fs::create_directories(outside.path());
        fs::path own_prefix = use_install_prefix(env, env.home() / ("modules-" + std::to_string(++run)));
        env.set(v.name, v.value);
        RunResult r = env.run({"pkg", "install", "acme/lib"});
        env.unset(v.name);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{});
        EXPECT_EQ(names_in(own_prefix / "acme" / "lib"), names_in(prefix / "acme" / "lib"));
        EXPECT_EQ(try_read_file(own_prefix / "acme" / "lib" / "lib.txt"), "lib v1\n");
    }
}

TEST_F(AuthorTest, PackTakesNoTarOptionsFromTheEnvironment) {
    write_manifest(valid_manifest());
    pkg.write("README.md", "# Tool\n");
    RunResult plain = env.run({"pkg", "pack", "--json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    fs::path tarball = pkg / "tool-1.0.0.tgz";
    const std::vector<std::string> packed = members(read_file(tarball));
    ASSERT_EQ(packed, (std::vector<std::string>{"./README.md", "./package.json"}));
    for (const TarVariable& v : tar_variables(tmp / "outside")) {
        SCOPED_TRACE(std::string(v.name) + "=" + v.value);
        fs::remove(tarball);
        env.set(v.name, v.value);
        RunResult r = env.run({"pkg", "pack", "--json"});
        env.unset(v.name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(members(read_file(tarball)), packed);
    }
}

// A tar that cannot be started fails pack with the system's reason, and
// nothing is written.
TEST_F(AuthorTest, PackWithATarThatCannotBeStartedSaysWhy) {
    write_manifest(valid_manifest());
    pkg.write("README.md", "# Tool\n");
    const bool limits_hold = run_as_a_user_of_its_own(env, {env.home(), pkg.path(), tmp.path()});
    for (Unstartable how : kEveryWayToFail) {
        SCOPED_TRACE(described(how));
        if (how == Unstartable::process_limit && !limits_hold) continue;
        ProgramsOnPath programs(env, env.home() / "programs", {"tar"});
        programs.unstartable("tar", how);
        RunResult r = env.run({"pkg", "pack", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_json()["data"]["error"], "failed to run `tar` (is it installed?): " + start_error(how))
            << r.err;
        EXPECT_EQ(names_in(pkg.path()), (std::vector<std::string>{"README.md", "package.json"}));
    }
}

}  // namespace
}  // namespace orik::test
