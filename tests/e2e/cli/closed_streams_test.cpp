// A run started with one of its standard streams closed: the files it opens
// never take the stream's place, so nothing meant for the stream reaches them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "access/fs.hpp"
#include "support/install_prefix.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class ClosedStandardStream : public RegistryTest {};

// The install lock is the first file `pkg uninstall` holds open: an answer
// on standard output (a success) or standard error (a failure) would land in
// it, and the package's script, started with the run's streams, would find
// the closed one missing or taken.
TEST_F(ClosedStandardStream, TakesNoFileTheRunOpens) {
    for (int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        const fs::path prefix = use_install_prefix(env, env.home() / ("modules" + std::to_string(fd)));
        write_installed_state(prefix, {{"acme/tool", {{"version", "1.0.0"}, {"owner", "acme"}, {"slug", "tool"}}}});
        fs::create_directories(prefix / "acme" / "tool");
        const fs::path seen = env.home() / ("seen" + std::to_string(fd));
        std::ofstream(prefix / "acme" / "tool" / "uninstall.sh")
            << "readlink /proc/$$/fd/" << fd << " > '" << seen.string() << "'\n";
        env.close_in_child(fd);

        RunResult r = env.run({"pkg", "uninstall", "acme/tool"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(try_read_file(seen).value_or("(no script run)"), "/dev/null\n");
        EXPECT_FALSE(fs::exists(prefix / "acme" / "tool"));
        EXPECT_EQ(installed_state(prefix), Json::object());

        r = env.run({"pkg", "uninstall", "acme/tool", "--json"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(installed_state(prefix), Json::object());
        EXPECT_EQ(try_read_file(prefix / ".install.lock").value_or("(no lock file)"), "");
    }
}

}  // namespace
}  // namespace orik::test
