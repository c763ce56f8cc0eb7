// A TMPDIR that names no directory is told the same way by every verb that
// works in the temporary directory, before anything is sent, and is never
// made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/registry_test.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

class MissingTempDir : public RegistryTest {};

TEST_F(MissingTempDir, EveryVerbNamesTmpdirAndMakesNothing) {
    env.set("ORIK_RAVU_TOKEN", "tok");
    const fs::path missing = env.home() / "no such dir";
    const std::vector<std::vector<std::string>> lines = {
        {"pkg", "publish"},
        {"repo", "download", "alice/site"},
        {"pkg", "build", "acme/tool@1.0.0", "--run"},
    };
    env.set("TMPDIR", missing.string());
    for (const std::vector<std::string>& line : lines)
        expect_refused_locally(line, "opening the temporary directory: TMPDIR=" + missing.string() +
                                         ": No such file or directory (os error 2); set TMPDIR to a directory that "
                                         "exists, or unset it to use /tmp");
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace orik::test
