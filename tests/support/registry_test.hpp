#pragma once
// The usual end-to-end fixture: a fresh fake registry and a binary runner
// already pointed at it.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"

namespace orik::test {

class RegistryTest : public ::testing::Test {
protected:
    FakeRegistry registry;
    CliEnv env;
    void SetUp() override { env.use_registry(registry.url()); }
};

}  // namespace orik::test
