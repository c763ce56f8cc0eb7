#pragma once
// A registry and an install prefix in the temporary home whose installed
// state a test writes directly, for the verbs that only read that state.
#include <filesystem>

#include "support/install_prefix.hpp"
#include "support/registry_test.hpp"

namespace orik::test {

class InstalledTest : public RegistryTest {
protected:
    std::filesystem::path prefix;

    void SetUp() override {
        RegistryTest::SetUp();
        prefix = use_install_prefix(env);
    }
};

}  // namespace orik::test
