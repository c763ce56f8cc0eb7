#pragma once
// A registry and an install prefix in the temporary home whose installed
// state a test writes directly, for the verbs that only read that state;
// and the same with packages the registry serves, for the verbs that
// install them.
#include <filesystem>

#include "support/install_prefix.hpp"
#include "support/package_fixture.hpp"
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

class PackagesTest : public InstalledTest {
protected:
    PackageFixture pkgs{registry};
};

}  // namespace orik::test
