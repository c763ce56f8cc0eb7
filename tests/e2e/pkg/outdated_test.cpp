// pkg outdated: one question about every installed version; the quiet mode
// answers through the exit status only.
#include <gtest/gtest.h>

#include "e2e/pkg/installed_fixture.hpp"
#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"

namespace orik::test {
namespace {

using PkgOutdated = InstalledTest;

// The installed versions travel as one `installed` value, with the slash, the at sign and the
// separating comma percent-encoded (%2F, %40, %2C). The recorded version of `solo` is the number 3
// and not a string, and it is sent as 0.0.0 instead of failing the run or dropping the package.
TEST_F(PkgOutdated, SendsEveryInstalledVersionAsOneValue) {
    write_installed_state(prefix, {{"acme/tool", {{"version", "1.2.0"}}}, {"solo", {{"version", 3}}}});
    registry.on("GET", "/api/packages/check", Reply::json(200, {{"updates", Json::array()}}));
    RunResult r = env.run({"pkg", "outdated", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto requests = registry.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/packages/check?installed=acme%2Ftool%401.2.0%2Csolo%400.0.0");
}

struct OutdatedCase {
    std::string name;
    bool installed;
    std::optional<Reply> reply;  // nullopt: no request expected
    bool quiet;
    int status;
    std::string out;  // human-mode standard output
};

// In quiet mode status 1 means either that updates exist or that the connection was dropped. An
// answer without a usable `updates` array counts as no updates and gives 0, and so does a 500,
// although the same 500 gives 1 without --quiet.
std::vector<OutdatedCase> outdated_cases() {
    const Json update = {{"name", "acme/tool"}, {"latest", "2.0.0"}};
    return {
        {"nothing installed", false, std::nullopt, false, 0, "{\n  \"updates\": []\n}\n"},
        {"nothing installed, quiet", false, std::nullopt, true, 0, ""},
        {"updates", true, Reply::json(200, {{"updates", {update}}}), false, 0,
         "{\n  \"updates\": [\n    {\n      \"name\": \"acme/tool\",\n      \"latest\": \"2.0.0\"\n    }\n  ]\n}\n"},
        {"updates, quiet", true, Reply::json(200, {{"updates", {update}}}), true, 1, ""},
        {"none, quiet", true, Reply::json(200, {{"updates", Json::array()}}), true, 0, ""},
        {"member missing, quiet", true, Reply::json(200, {{"other", 1}}), true, 0, ""},
        {"updates not an array, quiet", true, Reply::json(200, {{"updates", {{"a", 1}}}}), true, 0, ""},
        {"server error", true, Reply::json(500, {{"error", "boom"}}), false, 1, ""},
        {"server error, quiet", true, Reply::json(500, {{"error", "boom"}}), true, 0, ""},
        {"dropped, quiet", true, Reply::dropped(), true, 1, ""},
        {"dropped", true, Reply::dropped(), false, 1, ""},
    };
}

using PkgOutdatedCases = GroupsOf<PkgOutdated, OutdatedCase>;

TEST_P(PkgOutdatedCases, OutputAndExitStatus) {
    for (const OutdatedCase& c : GetParam().cases) {
        SCOPED_TRACE(c.name);
        // Cases of a group share one fixture, so the prefix and the recorded requests are reset
        // for each one; otherwise the request count below would add up over the cases.
        std::filesystem::remove_all(prefix);
        if (c.installed) write_installed_state(prefix, {{"acme/tool", {{"version", "1.0.0"}}}});
        registry.clear_requests();
        if (c.reply) registry.on("GET", "/api/packages/check", *c.reply);
        std::vector<std::string> args = {"pkg", "outdated"};
        if (c.quiet) args.push_back("--quiet");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        // A quiet run that ends with 0 must print nothing at all; for quiet runs that end with 1
        // only standard output is checked.
        if (c.quiet && c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
        // Exactly one request is expected even after a dropped connection or a 500, so a retry
        // would fail here.
        EXPECT_EQ(registry.requests().size(), c.reply ? 1u : 0u);
    }
}

// The cases fall into two groups, two with nothing installed and nine with acme/tool recorded, and
// each group runs in a single test body.
INSTANTIATE_TEST_SUITE_P(PkgOutdated, PkgOutdatedCases,
                         ::testing::ValuesIn(grouped(outdated_cases(), [](const OutdatedCase& c) {
                             return c.installed ? "installed" : "nothing_installed";
                         })),
                         group_name);

}  // namespace
}  // namespace orik::test
