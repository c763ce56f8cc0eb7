#pragma once
// The usual end-to-end fixture: a fresh fake registry and a binary runner
// already pointed at it.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/route_case.hpp"

namespace orik::test {

class RegistryTest : public ::testing::Test {
protected:
    FakeRegistry registry;
    CliEnv env;
    void SetUp() override { env.use_registry(registry.url()); }

    // A line the client must refuse on its own: exit 1, `message` as the
    // error, nothing sent.
    void expect_refused_locally(const std::vector<std::string>& line, const std::string& message) {
        SCOPED_TRACE(joined(line));
        registry.clear_requests();
        std::vector<std::string> args = line;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["data"]["error"], message) << r.err;
        EXPECT_TRUE(registry.requests().empty());
    }
};

}  // namespace orik::test
