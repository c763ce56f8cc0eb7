#include <gtest/gtest.h>

#include <unistd.h>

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

}  // namespace
}  // namespace orik
