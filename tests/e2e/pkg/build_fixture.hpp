// The `pkg build` end-to-end fixture: a plan for team/tool 1.0.0 whose
// recipe runs, the source and vouch routes a run reaches, and a temporary
// directory of the run's own under the temporary home.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/package_fixture.hpp"
#include "support/registry_test.hpp"

namespace orik::test {

inline const char* const PLAN_PATH = "/api/packages/team/tool/1.0.0/build-plan";

inline std::string source_tarball(std::map<std::string, std::string> files) {
    TestPackage p;
    p.files = std::move(files);
    return build_tarball(p);
}

inline Json runnable_plan() {
    return {{"status", "needs_build"},
            {"source", {{"tarball", "/src/tool-1.0.0.tgz"}}},
            {"recipe", {"cd tool-1.0 && mkdir -p dist", 7, "cd tool-1.0 && echo built > dist/out.txt"}},
            {"output", "dist"},
            {"vouch_url", "/api/packages/team/tool/1.0.0/vouch-build"},
            {"platform", "linux-arm64"}};
}

// The envelope after the progress lines a build writes to standard error.
inline Json envelope_after_progress(const std::string& err) {
    auto start = err.rfind("\n{\n");
    return Json::parse(start == std::string::npos ? err : err.substr(start + 1));
}

class PkgBuild : public RegistryTest {
protected:
    std::filesystem::path tmp;

    void SetUp() override {
        RegistryTest::SetUp();
        tmp = env.home() / "tmp";
        std::filesystem::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
    }
    void serve_plan(const Json& plan) { registry.on("GET", PLAN_PATH, Reply::json(200, plan)); }
    // What a build that runs reaches after the plan: the source and the vouch.
    void serve_source_and_vouch(const Reply& vouch = Reply::json(200, {{"promoted", true}}),
                                const std::map<std::string, std::string>& files = {{"tool-1.0/README", "tool\n"}}) {
        registry.on("GET", "/src/tool-1.0.0.tgz", Reply::text(200, source_tarball(files), "application/gzip"));
        registry.on("POST", "/api/packages/team/tool/1.0.0/vouch-build", vouch);
    }
    std::vector<std::string> codes(const Json& hints) const {
        std::vector<std::string> out;
        for (const Json& h : hints) out.push_back(h["code"]);
        return out;
    }
};

}  // namespace orik::test
