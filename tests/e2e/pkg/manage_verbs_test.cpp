// pkg dist-tag, deprecate and notes: status-checked requests whose refusals
// reach the top level as failures, not error envelopes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/hint_json.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs the package management verbs against a fake registry and checks both sides: the request
// that arrives and the JSON or failure text that the user sees. The main test is a table in which
// each row pairs a command line with its expected method, target, body and printed data. The
// others cover hints, refusals by the registry and input rejected locally. The registry keeps its
// recorded requests until they are cleared, so the table clears them before each row, while the
// bad-input test counts on none having arrived in all its runs.
class PkgManageVerbs : public RegistryTest {
protected:
    // Binary mode keeps the bytes as given, including invalid UTF-8. The temporary stream closes
    // at the end of its statement, so the file is complete before a command reads it.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        auto path = env.home() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// The route holds the arguments and the request they must cause; a body of `nullopt` means that
// the request carries none.
struct ManageCase {
    RouteCase route;
    Json data;  // printed data, given the answer {"ok": true}
};

TEST_F(PkgManageVerbs, EachVerbSendsItsRequestAndPrintsItsShape) {
    const Json answer = {{"ok", true}};
    const std::string notes_file = write("notes.md", "# 1.0\n\nFixed ünïcode.\n").string();
    // The rows fix how a reference is split. The owner ends at the first slash, so
    // `team/tools/x@1` gives `team` and `tools%2Fx%401`. `add`, `deprecate` and `notes` take the
    // version off, with `latest` for an empty one in `add` or a missing one in `notes`, while `rm`
    // and `ls` leave `@` and version in the path segment. Words after `deprecate` are joined by
    // spaces, and a message that is blank or absent goes out as an empty string and reads as
    // un-deprecating. With both `-m` and `--file`, the file wins.
    const std::vector<ManageCase> cases = {
        {{{"pkg", "dist-tag", "add", "team/tool@1.2.0", "next/2"},
          "PUT", "/api/packages/team/tool/dist-tags/next%2F2", R"({"version":"1.2.0"})"},
         {{"tagged", "team/tool@1.2.0"}, {"tag", "next/2"}, {"response", answer}}},
        {{{"pkg", "dist-tag", "add", "team/tool@", "beta"},
          "PUT", "/api/packages/team/tool/dist-tags/beta", R"({"version":"latest"})"},
         {{"tagged", "team/tool@latest"}, {"tag", "beta"}, {"response", answer}}},
        {{{"pkg", "dist-tag", "rm", "team/tool@1.0.0", "next/2"},
          "DELETE", "/api/packages/team/tool%401.0.0/dist-tags/next%2F2", std::nullopt},
         {{"removed_tag", "next/2"}, {"from", "team/tool@1.0.0"}, {"response", answer}}},
        {{{"pkg", "dist-tag", "ls", "team/tools/x@1"}, "GET", "/api/packages/team/tools%2Fx%401/dist-tags", std::nullopt},
         answer},
        {{{"pkg", "deprecate", "team/tool@1.0.0+build.5", "please", "upgrade", "soon"},
          "PUT", "/api/packages/team/tool/1.0.0%2Bbuild.5/deprecate", R"({"message":"please upgrade soon"})"},
         {{"result", "deprecated team/tool@1.0.0+build.5"}, {"response", answer}}},
        {{{"pkg", "deprecate", "team/tool@1.0.0"}, "PUT", "/api/packages/team/tool/1.0.0/deprecate", R"({"message":""})"},
         {{"result", "un-deprecated team/tool@1.0.0"}, {"response", answer}}},
        {{{"pkg", "deprecate", "team/tool@1.0.0", " ", "\t"},
          "PUT", "/api/packages/team/tool/1.0.0/deprecate", R"({"message":""})"},
         {{"result", "un-deprecated team/tool@1.0.0"}, {"response", answer}}},
        {{{"pkg", "notes", "team/tool", "-m", "Fixed it"},
          "PUT", "/api/packages/team/tool/latest/notes", R"({"notes":"Fixed it"})"},
         {{"updated", "team/tool@latest"}, {"response", answer}}},
        {{{"pkg", "notes", "team/tool@2.0.0", "--file", notes_file},
          "PUT", "/api/packages/team/tool/2.0.0/notes", R"({"notes":"# 1.0\n\nFixed ünïcode.\n"})"},
         {{"updated", "team/tool@2.0.0"}, {"response", answer}}},
        {{{"pkg", "notes", "team/tool@2.0.0", "-m", "ignored", "--file", notes_file},
          "PUT", "/api/packages/team/tool/2.0.0/notes", R"({"notes":"# 1.0\n\nFixed ünïcode.\n"})"},
         {{"updated", "team/tool@2.0.0"}, {"response", answer}}},
    };
    for (const ManageCase& c : cases) {
        SCOPED_TRACE(joined(c.route.args));
        registry.clear_requests();
        // The route is registered by path alone. Where the target has no `?`, `find` gives `npos`
        // and `substr` keeps the whole string.
        registry.on(c.route.method, c.route.target.substr(0, c.route.target.find('?')), Reply::json(200, answer));
        // Right after the verb: deprecate takes every later word as its message.
        std::vector<std::string> args = c.route.args;
        args.insert(args.begin() + 2, "--json");
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], c.data);
        auto requests = registry.requests();
        // Exactly one request, so an extra lookup fails the row; stopping here also guards the
        // index below.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.route.method);
        // Compares the encoded form, so a tag such as `next/2` must arrive as `next%2F2` and not
        // as two path segments.
        EXPECT_EQ(requests[0].target, c.route.target);
        EXPECT_EQ(requests[0].body, c.route.body.value_or(""));
    }
}

TEST_F(PkgManageVerbs, DeprecateConfirmsAndTheNestedAnswerAddsNoHints) {
    // The answer brings a `hints` list of its own. Whether it surfaces depends on where the verb
    // puts the answer in its output.
    const Json answer = {{"ok", true}, {"hints", {{{"code", "NESTED"}, {"message", "not shown"}}}}};
    registry.on("PUT", "/api/packages/team/tool/1.0.0/deprecate", Reply::json(200, answer));
    RunResult r = env.run({"pkg", "deprecate", "--json", "team/tool@1.0.0", "gone"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `deprecate` nests the answer under `response`, so the registry's hint stays there and the
    // confirmation is the only one at the top.
    EXPECT_EQ(r.out_json()["hints"], Json::array({hint("info", "OK", "deprecated team/tool@1.0.0")}));

    registry.on("GET", "/api/packages/team/tool/dist-tags", Reply::json(200, answer));
    r = env.run({"pkg", "dist-tag", "ls", "team/tool", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `ls` prints the answer itself as the data, so here the same list does reach the top-level
    // hints.
    EXPECT_EQ(r.out_json()["hints"][0]["code"], "NESTED");
}

TEST_F(PkgManageVerbs, RefusalsTravelAsFailuresNamingTheRequest) {
    registry.on("PUT", "/api/packages/team/tool/1.0.0/deprecate",
                Reply::json(403, {{"error", "not an owner of team/tool"}}));
    RunResult r = env.run({"pkg", "deprecate", "--json", "team/tool@1.0.0", "old"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json e = r.err_json();
    EXPECT_EQ(e["status"], "error");
    // The status code is given in the message text and not as a separate field of the data.
    EXPECT_FALSE(e["data"].contains("http_status")) << r.err;
    // The message names method, path, status and the registry's own `error` text, so a refusal can
    // be traced to its request.
    EXPECT_NE(r.err.find("PUT /api/packages/team/tool/1.0.0/deprecate returned 403: not an owner of team/tool"),
              std::string::npos)
        << r.err;

    registry.on("DELETE", "/api/packages/team/tool/dist-tags/beta", Reply::json(401, {{"error", "who are you"}}));
    r = env.run({"pkg", "dist-tag", "rm", "team/tool", "beta", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DELETE /api/packages/team/tool/dist-tags/beta returned 401: who are you"), std::string::npos)
        << r.err;
    // A 401 keeps the same message form and adds this code to stderr.
    EXPECT_NE(r.err.find("NOT_AUTHENTICATED"), std::string::npos) << r.err;
}

TEST_F(PkgManageVerbs, BadInputIsRefusedBeforeAnyRequest) {
    std::filesystem::create_directory(env.home() / "dir");
    // `\xe9` opens a three-byte UTF-8 sequence, but a newline follows, so the text cannot be
    // decoded.
    const std::string bad_utf8 = write("bad.md", "caf\xe9\n").string();
    // Read, a named pipe with no writer would hold the command forever.
    ASSERT_EQ(::mkfifo((env.home() / "notes.pipe").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // `--file dir -m x` is refused although a message is given, because the file takes precedence
    // and its failure does not fall back to `-m`. The messages repeat the path as typed, relative
    // or full.
    const std::vector<Case> cases = {
        {{"pkg", "dist-tag", "add", "team/tool", "beta"},
         "dist-tag add requires an explicit version: <owner>/<slug>@<version>"},
        {{"pkg", "deprecate", "team/tool", "old"}, "deprecate requires an explicit version: <owner>/<slug>@<version>"},
        {{"pkg", "notes", "team/tool@1"}, "provide --message \"...\" or --file notes.md"},
        {{"pkg", "notes", "team/tool@1", "--file", "missing.md"},
         "reading missing.md: No such file or directory (os error 2)"},
        {{"pkg", "notes", "team/tool@1", "--file", "dir", "-m", "x"}, "reading dir: not a regular file"},
        {{"pkg", "notes", "team/tool@1", "--file", "notes.pipe"}, "reading notes.pipe: not a regular file"},
        {{"pkg", "notes", "team/tool@1", "--file", bad_utf8},
         "reading " + bad_utf8 + ": stream did not contain valid UTF-8"},
    };
    // `missing.md`, `dir` and `notes.pipe` are relative names, so the command has to run in the
    // directory where the latter two were made. Elsewhere they would be reported as not found.
    env.set_cwd(env.home());
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["data"]["error"], c.message) << r.err;
    }
    // Checked once after the loop, with nothing cleared in between, so it covers every case above.
    EXPECT_TRUE(registry.requests().empty());
}

}  // namespace
}  // namespace orik::test
