// What a run holds on what it makes: a lock that only an entry still the
// run's can take, and that tells another run the maker goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access/ended_run.hpp"
#include "access/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace orik {
namespace {

// An entry is the maker's to hold only while no other run has taken it for
// an ended run's: one that holds its lock, or has removed it, took it.
TEST(EndedRun, AMakerHoldsOnlyWhatNoOtherRunTook) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& at, std::vector<UniqueFd>& others)> meanwhile;
        bool held;
    };
    const std::vector<Case> cases = {
        {"left alone", [](const std::filesystem::path&, std::vector<UniqueFd>&) {}, true},
        {"judged by another run, which holds its lock",
         [](const std::filesystem::path& at, std::vector<UniqueFd>& others) {
             others.emplace_back(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_TRUE(run_has_ended(others.back().get()));
         },
         false},
        {"removed by another run", [](const std::filesystem::path& at, std::vector<UniqueFd>&) { ::unlink(at.c_str()); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::filesystem::path at = dir.write("made", "");
        UniqueFd made(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<UniqueFd> others;
        c.meanwhile(at, others);
        EXPECT_EQ(hold_as_running(made.get()), c.held);
        if (c.held) {
            UniqueFd judge(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
            EXPECT_FALSE(run_has_ended(judge.get())) << "a held entry's run goes on";
        }
    }
}

}  // namespace
}  // namespace orik
