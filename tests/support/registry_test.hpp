#pragma once
// The usual end-to-end fixture: a fresh fake registry and a binary runner
// already pointed at it.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/parse_ending.hpp"
#include "support/route_case.hpp"

namespace orik::test {

// A route nobody asked for is a test that no longer checks what it claims to.
inline void expect_every_route_requested(const FakeRegistry& registry) {
    EXPECT_EQ(registry.unrequested_routes(), std::vector<std::string>{}) << "routes set up but never requested";
}

class RegistryTest : public ::testing::Test {
protected:
    FakeRegistry registry;
    CliEnv env;
    void SetUp() override { env.use_registry(registry.url()); }
    void TearDown() override { expect_every_route_requested(registry); }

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

    // A line the parser must refuse: exit 2, nothing on standard output,
    // nothing sent, and `fragment` (when given) in standard error.
    RunResult expect_usage_error(const std::vector<std::string>& line, const std::string& fragment = {},
                                 const std::string& input = {}) {
        SCOPED_TRACE(joined(line));
        std::size_t sent_before = registry.requests().size();
        RunResult r = env.run(line, input);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        if (!fragment.empty()) {
            EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
        }
        EXPECT_EQ(registry.requests().size(), sent_before) << "a usage error sent a request";
        return r;
    }

    // A line that runs no command: the program prints and exits exactly as
    // the parse in process says, and sends nothing.
    RunResult expect_ends_as_parsed(const std::vector<std::string>& line) {
        SCOPED_TRACE(joined(line));
        commands::ParseEnd end = parse_ending(line);
        std::size_t sent_before = registry.requests().size();
        RunResult r = env.run(line);
        EXPECT_EQ(r.status, end.status) << r.err;
        EXPECT_EQ(r.out, end.out);
        EXPECT_EQ(r.err, end.err);
        EXPECT_EQ(registry.requests().size(), sent_before) << "a line without a command sent a request";
        return r;
    }
};

}  // namespace orik::test
