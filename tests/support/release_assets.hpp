#pragma once
// `release download` and `verify` against the fake registry: the asset list
// of acme/tool 1.0 and the bytes behind each asset, run from a temporary
// home.
#include <string>
#include <vector>

#include "support/registry_test.hpp"
#include "util/json.hpp"

namespace orik::test {

class ReleaseAssetsTest : public RegistryTest {
protected:
    // Where the asset list is asked for.
    inline static const std::string LIST = "/api/packages/acme/tool/1.0/assets";

    // The digest of `bytes` as bare hex, one spelling the registry publishes.
    static std::string hex_of(const std::string& bytes);
    // One linux x64 asset of the list; without "sha256" when it is null.
    static Json asset(const std::string& name, const std::string& url, const Json& sha256 = nullptr);

    void SetUp() override;
    // Serves `bytes` at `path` and returns the path.
    std::string serve(const std::string& path, const std::string& bytes);
    // Answers the list with `assets`, and `extra` members beside them.
    void list(const Json& assets, const Json& extra = Json::object());
    // `release VERB acme/tool 1.0 EXTRA... --json`.
    RunResult run(const std::string& verb, std::vector<std::string> extra = {});
};

}  // namespace orik::test
