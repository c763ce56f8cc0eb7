// Replacing a module directory with a development link: whatever fails, the
// old module stays as it was and no staging name is left beside it.
#include <gtest/gtest.h>

#include "support/read_file.hpp"
#include "access/open_below.hpp"
#include "access/swap.hpp"
#include "commands/pkg/author/link_swap.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::commands::pkg::author {
namespace {

namespace fs = std::filesystem;
using test::read_file;

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LinkModuleDir, AFailingLinkStepLeavesTheOldModule) {
    test::TempDir prefix, checkout;
    fs::path module = prefix / "tool";
    prefix.write("tool/installed.txt", "the registry's copy");
    UniqueFd owner = open_dir(prefix.path());
    auto failing = [](const fs::path&, int dir, const std::string& name) {
        symlink("/nowhere", dir, name);  // half done, then the failure
        throw Error("No space left on device (os error 28)");
    };
    {
        SwapDir stage(owner.get(), prefix.path(), "stage", "module");
        try {
            link_module_dir(stage, "tool", checkout.path(), "record", failing);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), "symlinking " + module.string() + " -> " + checkout.path().string() +
                                    ": No space left on device (os error 28)");
        }
        EXPECT_EQ(read_file(module / "installed.txt"), "the registry's copy");
    }
    EXPECT_EQ(names(prefix.path()), std::vector<std::string>{"tool"});

    // The module replaced waits in the swap until the change is committed.
    SwapDir stage(owner.get(), prefix.path(), "stage", "module");
    std::unique_ptr<Swap> swap = link_module_dir(stage, "tool", checkout.path(), "record", symlink);
    EXPECT_EQ(fs::read_symlink(module), checkout.path());
    EXPECT_TRUE(swap->commit());
    std::vector<std::string> left = names(prefix.path());
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(left.back(), "tool");
}

}  // namespace
}  // namespace orik::commands::pkg::author
