#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/whose.hpp"

namespace orik {
namespace {

TEST(Whose, NamesRootTheAccountOrTheBareId) {
    EXPECT_EQ(user_name(0), "root");
    // No account has it: a container's bind mount shows such ids.
    EXPECT_EQ(user_name(3999999), "uid 3999999");
    EXPECT_TRUE(is_users_own(::geteuid()));
    EXPECT_FALSE(is_users_own(::geteuid() + 1));
}

// The advice's command is copied into a shell as it stands: a path that
// means something to the shell is quoted, one that does not is left bare.
TEST(Whose, PlaceAdviceNamesTheOwnerAndACommandTheShellReadsAsGiven) {
    struct stat theirs{};
    theirs.st_uid = 3999999;  // no account has it
    struct stat own_read_only{};
    own_read_only.st_uid = ::geteuid();
    own_read_only.st_mode = S_IFDIR | 0555;
    struct stat own_writable = own_read_only;
    own_writable.st_mode = S_IFDIR | 0755;
    const std::string chown = "`sudo chown -R " + std::to_string(::geteuid()) + " ";
    struct Case {
        const char* path;
        struct stat st;
        std::string advice;
    };
    const Case cases[] = {
        {"/home/u/.claude", theirs,
         "; /home/u/.claude belongs to uid 3999999: run as that user, or make it yours with " + chown +
             "/home/u/.claude`"},
        {"/home/u/my skills/it's", theirs,
         "; /home/u/my skills/it's belongs to uid 3999999: run as that user, or make it yours with " + chown +
             "'/home/u/my skills/it'\\''s'`"},
        {"~/x$HOME", own_read_only, "; ~/x$HOME is yours but not writable: `chmod u+w '~/x$HOME'`"},
        {"/home/u/.claude", own_writable, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(place_advice(c.path, c.st), c.advice);
    }
}

}  // namespace
}  // namespace orik
