// An extraction into a directory the user may not write in, reached as the
// target a download holds: the failure names the directory, whose it is and
// the command that hands it back, as every refusal does. Another user plays
// the user (a child that drops to it), so this runs as root only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "access/refusal.hpp"
#include "access/unique_fd.hpp"
#include "commands/repo/extract.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

TEST(ExtractRefusal, ATargetOfRootsNamesItsOwnerAndTheCommand) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path archive = dir.write("site.zip", zip_archive({{"a.md", "A"}}));
    fs::permissions(archive, fs::perms(0644));
    const fs::path target = dir / "target";
    fs::create_directory(target);
    fs::permissions(target, fs::perms(0755));

    ChildOutcome child = run_as_other_user([&] {
        UniqueFd zip(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd into(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        try {
            run_interruptible([&](const Interruptible& interruptions) {
                commands::repo::extract_archive(zip.get(), "site.zip", into.get(), target, interruptions);
            });
        } catch (const Error& e) {
            std::fputs(e.text().c_str(), stderr);
            // The command, as its hint gives it.
            for (const Hint& hint : advised_hints(e)) std::fputs(("\n$ " + hint.cmd.value_or("")).c_str(), stderr);
            return e.refusal() != nullptr;
        }
        return false;
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.err, "making a directory to unpack in inside " + target.string() +
                             ": Permission denied (os error 13); " + target.string() +
                             " belongs to root: make it yours, or run this as root\n$ sudo chown -R " +
                             std::to_string(OTHER_USER) + " " + target.string());
    EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace orik::test
