// pkg audit: one best-effort history request per installed package.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/pkg/installed_fixture.hpp"
#include "support/cli_runner.hpp"
#include "support/hint_json.hpp"

namespace orik::test {
namespace {

using PkgAudit = InstalledTest;

// Lays down a set of installed packages, serves a version history for those that are asked about,
// and checks the report and the requests of one audit run. history() gives version 1.0.0 the
// wanted deprecated value and sets it between an older version and a later duplicate, whose texts
// would turn up in the report if the wrong entry were read. Report rows and request targets are
// compared in order, and both follow the order of the installed list.
Json history(const Json& deprecated) {
    return {{"versions", {{{"version", "0.9.0"}, {"deprecated", "old"}}, {{"version", "1.0.0"}, {"deprecated", deprecated}},
                          {{"version", "1.0.0"}, {"deprecated", "a later duplicate is never read"}}}}};
}

TEST_F(PkgAudit, ReportsDeprecatedInstallsAndSkipsWhatItCannotRead) {
    // Ten entries, one of them skipped: acme/linked holds the boolean true, while the text "true"
    // in acme/text-linked does not count as linked. The last entry has no owner and a slug that
    // needs escaping.
    const Json installed = {
        {"acme/linked", {{"owner", "acme"}, {"slug", "linked"}, {"version", "1.0.0"}, {"linked", true}}},
        {"acme/text-linked", {{"owner", "acme"}, {"slug", "text-linked"}, {"version", "1.0.0"}, {"linked", "true"}}},
        {"acme/msg", {{"owner", "acme"}, {"slug", "msg"}, {"version", "1.0.0"}}},
        {"acme/flag", {{"owner", "acme"}, {"slug", "flag"}, {"version", "1.0.0"}}},
        {"acme/empty", {{"owner", "acme"}, {"slug", "empty"}, {"version", "1.0.0"}}},
        {"acme/false", {{"owner", "acme"}, {"slug", "false"}, {"version", "1.0.0"}}},
        {"acme/unversioned", {{"owner", "acme"}, {"slug", "unversioned"}}},
        {"acme/gone", {{"owner", "acme"}, {"slug", "gone"}, {"version", "1.0.0"}}},
        {"acme/dropped", {{"owner", "acme"}, {"slug", "dropped"}, {"version", "1.0.0"}}},
        {"local", {{"slug", "a/b c"}, {"version", "1.0.0"}}},
    };
    write_installed_state(prefix, installed);
    registry.on("GET", "/api/packages/acme/text-linked/versions", Reply::json(200, history(true)));
    registry.on("GET", "/api/packages/acme/msg/versions", Reply::json(200, history("use acme/next")));
    registry.on("GET", "/api/packages/acme/flag/versions", Reply::json(200, history(true)));
    registry.on("GET", "/api/packages/acme/empty/versions", Reply::json(200, history("")));
    registry.on("GET", "/api/packages/acme/false/versions", Reply::json(200, history(false)));
    // The history holds a deprecated 1.0.0, but with no installed version to match against it the
    // package is counted as checked and gives no row.
    registry.on("GET", "/api/packages/acme/unversioned/versions", Reply::json(200, history(true)));
    // A 404 here and a dropped connection below both count as checked, and neither changes the
    // exit status of 0.
    registry.on("GET", "/api/packages/acme/gone/versions", Reply::json(404, {{"error", "gone"}}));
    registry.on("GET", "/api/packages/acme/dropped/versions", Reply::dropped());
    // Without an owner the slug stands alone in the path, escaped so that its slash does not split
    // it: a/b c becomes a%2Fb%20c.
    registry.on("GET", "/api/packages/a%2Fb%20c/versions", Reply::json(200, history(true)));

    RunResult r = env.run({"pkg", "audit", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Nine checked is ten entries less the linked one. True and a non-empty text make a row and
    // keep their type; an empty text and false do not. The last row is named by its key, local,
    // and not by its slug.
    const Json expected_data = {
        {"checked", 9},
        {"linked_skipped", 1},
        {"deprecated",
         {{{"package", "acme/text-linked"}, {"version", "1.0.0"}, {"deprecated", true}},
          {{"package", "acme/msg"}, {"version", "1.0.0"}, {"deprecated", "use acme/next"}},
          {{"package", "acme/flag"}, {"version", "1.0.0"}, {"deprecated", true}},
          {{"package", "local"}, {"version", "1.0.0"}, {"deprecated", true}}}},
    };
    EXPECT_EQ(r.out_json(),
              (Json{{"status", "ok"},
                    {"data", expected_data},
                    {"hints",
                     {with_cmd(hint("warn", "DEPRECATED_INSTALLS",
                                    "4 of 9 installed package(s) are on a deprecated version",
                                    "update them to a non-deprecated version"),
                               "orik-wiki pkg update")}}}));
    std::vector<std::string> targets;
    for (const auto& req : registry.requests()) targets.push_back(req.target);
    // The full list shows one request for each checked package and none for acme/linked.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/api/packages/acme/text-linked/versions", "/api/packages/acme/msg/versions",
                           "/api/packages/acme/flag/versions", "/api/packages/acme/empty/versions",
                           "/api/packages/acme/false/versions", "/api/packages/acme/unversioned/versions",
                           "/api/packages/acme/gone/versions", "/api/packages/acme/dropped/versions",
                           "/api/packages/a%2Fb%20c/versions"}));
}

TEST_F(PkgAudit, NothingInstalledIsAClean) {
    RunResult r = env.run({"pkg", "audit"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --json the data is printed without its envelope, and the hint goes to standard
    // error, so standard output remains plain JSON.
    EXPECT_EQ(r.out, "{\n  \"checked\": 0,\n  \"linked_skipped\": 0,\n  \"deprecated\": []\n}\n");
    EXPECT_EQ(r.err, "hint [AUDIT_CLEAN]: no deprecated installs (0 checked)\n");
    EXPECT_TRUE(registry.requests().empty());
}

}  // namespace
}  // namespace orik::test
