#pragma once
// A registry and an install prefix in the temporary home whose installed
// state a test writes directly, for the verbs that only read that state.
#include <filesystem>

#include "support/registry_test.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"

namespace orik::test {

class InstalledTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        env.set("ORIKPKG_PREFIX", (env.home() / "modules").string());
    }
    void install(const Json& state) {
        std::filesystem::create_directories(env.home() / "modules");
        write_file_atomic(env.home() / "modules" / ".installed.json", state.dump());
    }
};

}  // namespace orik::test
