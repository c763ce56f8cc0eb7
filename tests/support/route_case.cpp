/*
 * Checks one forwarded request or one refused answer from end to end. expect_forwarded() registers
 * the route, runs the command and compares both the printed envelope and the recorded request;
 * expect_refused() takes a run already made and compares its error envelope.
 */
#include "support/route_case.hpp"

#include <gtest/gtest.h>

#include "output.hpp"

namespace orik::test {

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

void expect_forwarded(FakeRegistry& registry, const CliEnv& env, const RouteCase& c, const Json& answer) {
    SCOPED_TRACE(joined(c.args));
    registry.clear_requests();
    // The route is registered without its query: "/a?x=1" answers at "/a", while the full target
    // is compared below. Without a '?', find() gives npos and substr() keeps everything.
    registry.on(c.method, c.target.substr(0, c.target.find('?')), Reply::json(200, answer));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = env.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "ok") << r.out;
    EXPECT_EQ(out["data"], answer);
    auto requests = registry.requests();
    // Stops here on a wrong count, since requests[0] must exist below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, c.body.value_or(""));
}

void expect_refused(const RunResult& r, std::uint16_t status, const Json& body) {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    Json e = r.err_json();
    EXPECT_EQ(e["status"], "error") << r.err;
    EXPECT_EQ(e["data"], (Json{{"http_status", status}, {"response", body}}));
    Json hints = Json::array();
    for (const Hint& h : output::error_hints(status, body)) hints.push_back(h.to_json());
    // Two empty hint lists would compare equal and prove nothing.
    ASSERT_FALSE(hints.empty()) << "pick an answer the error map has advice for";
    EXPECT_EQ(e["hints"], hints);
}

}  // namespace orik::test
