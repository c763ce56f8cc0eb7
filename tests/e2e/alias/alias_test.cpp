// `alias set|list|rm` and the expansion of an alias at start-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

using Words = std::vector<std::string>;

// Adds a count of GET /health requests to the shared fixture. The count grows through a whole
// test, since nothing here clears the recorded requests, so later checks compare against a running
// total.
class Aliases : public RegistryTest {
protected:
    std::size_t health_calls() const { return registry.requests_to("GET", "/health").size(); }
};

// One configuration file is carried through a chain of runs that build on each other: ll is set,
// replaced and joined by h, then both are removed. Moving a step changes what the later exact
// comparisons must expect.
TEST_F(Aliases, SetListAndRemove) {
    RunResult set = env.run({"alias", "set", "ll", "pkg", "list", "--json"});
    EXPECT_EQ(set.status, 0) << set.err;
    // The trailing --json does two jobs here: it is stored as part of the expansion, and it puts
    // the answer of this very run into the status/data/hints envelope.
    EXPECT_EQ(set.out,
              "{\n"
              "  \"status\": \"ok\",\n"
              "  \"data\": {\n"
              "    \"alias\": \"ll\",\n"
              "    \"expands_to\": \"pkg list --json\"\n"
              "  },\n"
              "  \"hints\": [\n"
              "    {\n"
              "      \"level\": \"info\",\n"
              "      \"code\": \"ALIAS_SET\",\n"
              "      \"message\": \"'ll' now runs `pkg list --json`\",\n"
              "      \"cmd\": \"orik-wiki ll\"\n"
              "    }\n"
              "  ]\n"
              "}\n");

    // Setting it again replaces it, with the same kind of answer (human form here).
    RunResult again = env.run({"alias", "set", "ll", "pkg", "list"});
    EXPECT_EQ(again.status, 0);
    // Without --json the bare data object is all of stdout, and the hint goes to stderr as text,
    // so a script can still parse stdout.
    EXPECT_EQ(again.out, "{\n  \"alias\": \"ll\",\n  \"expands_to\": \"pkg list\"\n}\n");
    EXPECT_EQ(again.err, "hint [ALIAS_SET]: 'll' now runs `pkg list`\n  $ orik-wiki ll\n");

    ASSERT_EQ(env.run({"alias", "set", "h", "health"}).status, 0);
    RunResult list = env.run({"alias", "list", "--json"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out_json(), (Json{{"status", "ok"}, {"data", {{"aliases", {{"h", "health"}, {"ll", "pkg list"}}}}}}));
    // Although h was set after ll it stands first, so entries are not kept in the order they were
    // set. Settings without a value are written as null rather than left out.
    EXPECT_EQ(env.read_config(),
              "{\n  \"registry_url\": null,\n  \"api_token\": null,\n  \"insecure\": null,\n"
              "  \"aliases\": {\n    \"h\": \"health\",\n    \"ll\": \"pkg list\"\n  }\n}");

    RunResult rm = env.run({"alias", "rm", "ll", "--json"});
    EXPECT_EQ(rm.status, 0);
    EXPECT_EQ(rm.out_json(), (Json{{"status", "ok"}, {"data", {{"removed", "ll"}}}}));
    ASSERT_EQ(env.run({"alias", "rm", "h"}).status, 0);
    // The emptied table stays in the file.
    EXPECT_EQ(env.read_config(),
              "{\n  \"registry_url\": null,\n  \"api_token\": null,\n  \"insecure\": null,\n  \"aliases\": {}\n}");
    // With the last alias gone the answer is an empty object, not null or a missing key.
    EXPECT_EQ(env.run({"alias", "list", "--json"}).out_json()["data"], (Json{{"aliases", Json::object()}}));
    // The alias verbs work on the configuration file alone, so none of the runs above may reach
    // the registry.
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(Aliases, SavingKeepsTheOtherSettings) {
    // The key extra is absent from the text expected below: a save writes the known settings back
    // and does not carry over this unknown one.
    env.write_config("{\"registry_url\": \"http://127.0.0.1:9\", \"api_token\": \"tok\", \"insecure\": true, \"extra\": 1}");
    ASSERT_EQ(env.run({"alias", "set", "w", "whoami"}).status, 0);
    EXPECT_EQ(env.read_config(),
              "{\n  \"registry_url\": \"http://127.0.0.1:9\",\n  \"api_token\": \"tok\",\n  \"insecure\": true,\n"
              "  \"aliases\": {\n    \"w\": \"whoami\"\n  }\n}");
    struct stat st {};
    ASSERT_EQ(::stat(env.config_path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 gives read and write to
    // the owner alone, which matters because the file holds the API token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Aliases, ListWithoutAnyAlias) {
    RunResult r = env.run({"alias", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\n  \"aliases\": {}\n}\n");
    // Listing must not create the configuration file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(env.config_path()));
}

TEST_F(Aliases, RefusedNames) {
    env.write_config("{not json");  // the name is checked before the file is read
    struct Case {
        Words words;
        std::string error;
    };
    // In the last case `--` ends option parsing, so -x arrives as a name and meets the name check.
    // Without it the same word is a usage error, as SetUsageErrors shows.
    const std::vector<Case> cases = {
        {{"alias", "set", "pkg", "page", "list"}, "'pkg' is a built-in command; choose a different alias name"},
        {{"alias", "set", "help", "x"}, "'help' is a built-in command; choose a different alias name"},
        {{"alias", "set", "discussion", "x"}, "'discussion' is a built-in command; choose a different alias name"},
        {{"alias", "set", "self-update", "x"}, "'self-update' is a built-in command; choose a different alias name"},
        {{"alias", "set", "alias", "x"}, "'alias' is a built-in command; choose a different alias name"},
        {{"alias", "set", "notifications", "x"}, "'notifications' is a built-in command; choose a different alias name"},
        {{"alias", "set", "--", "-x", "whoami"}, "alias name must not start with '-'"},
    };
    for (const Case& c : cases) {
        RunResult r = env.run(c.words, "");
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_EQ(r.out, "");
        // The error is a JSON object on stderr even though no case asks for --json.
        EXPECT_EQ(r.err, "{\n  \"error\": \"" + c.error + "\"\n}\n");
    }
    EXPECT_EQ(env.read_config(), "{not json");
}

// A broken file is the error of the verbs that read it.
TEST_F(Aliases, ABrokenFileFailsTheVerbsThatReadIt) {
    env.write_config("{not json");
    // rm and set must load the existing table before they change it, so they fail just as list
    // does, and the unreadable text has to survive all three runs.
    for (const Words& words : {Words{"alias", "list"}, Words{"alias", "rm", "x"}, Words{"alias", "set", "x", "y"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err_json()["error"].is_string()) << r.err;
    }
    EXPECT_EQ(env.read_config(), "{not json");
}

// Two ways to miss: the first run has no configuration file at all, the second has a table that
// lacks the name. Both end with status 1.
TEST_F(Aliases, RemovingAMissingAliasFails) {
    RunResult missing = env.run({"alias", "rm", "nope", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err_json()["data"], (Json{{"error", "no alias named 'nope'"}}));
    env.write_config("{\"aliases\": {\"a\": \"whoami\"}}");
    EXPECT_EQ(env.run({"alias", "rm", "nope"}).status, 1);
    // The compact one-line text shows that nothing was saved, since a save would have written the
    // indented form with the null settings.
    EXPECT_EQ(env.read_config(), "{\"aliases\": {\"a\": \"whoami\"}}");
}

TEST_F(Aliases, ExpansionTakesEveryWordAfterTheName) {
    struct Case {
        Words words;
        std::string stored;
    };
    // Words are joined with one space and no quoting, so the title `a b` is stored as two plain
    // words. A --json before the name belongs to the verb and is not stored, while one after the
    // first word of the expansion is kept.
    const std::vector<Case> cases = {
        {{"alias", "set", "j", "whoami", "--json"}, "whoami --json"},
        {{"alias", "set", "t", "issue", "create", "--title", "a b"}, "issue create --title a b"},
        // Verb names of the group or the root are still words of the expansion.
        {{"alias", "set", "ll", "list"}, "list"},
        {{"alias", "set", "hp", "help", "rm"}, "help rm"},
        {{"alias", "set", "w", "whoami"}, "whoami"},
        {{"alias", "set", "x", "-x", "whoami", "--help"}, "-x whoami --help"},
        {{"alias", "set", "--json", "d", "doctor"}, "doctor"},
        {{"alias", "set", "--", "d2", "doctor"}, "doctor"},
    };
    for (const Case& c : cases) {
        RunResult r = env.run(c.words);
        EXPECT_EQ(r.status, 0) << c.stored << r.err;
        Json data = r.out_json();
        // Cases with --json answer in the envelope and the others with bare data. Bare data has no
        // status key, so its presence tells which form has to be unwrapped.
        if (data.contains("status")) data = data["data"];
        EXPECT_EQ(data["expands_to"], c.stored) << r.out;
    }
    // `--json` in the words turns JSON mode on for the verb itself.
    EXPECT_EQ(env.run({"alias", "set", "j", "whoami", "--json"}).out_json()["status"], "ok");
}

TEST_F(Aliases, SetUsageErrors) {
    // In the third case --json directly after the name is read as the option, which leaves the
    // expansion empty. This differs from -x in that place, which the test above accepts as the
    // first stored word.
    for (const Words& words : {Words{"alias", "set"}, Words{"alias", "set", "x"}, Words{"alias", "set", "x", "--json"},
                               Words{"alias", "set", "-x", "ll", "whoami"}}) {
        RunResult r = expect_usage_error(words);
        // A search with rfind from position 0 can match only at index 0, so this is a starts-with
        // test.
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    }
    EXPECT_NE(env.run({"alias", "set", "x"}).err.find("the following required argument was not provided: expansion"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(env.config_path()));
}

TEST_F(Aliases, ExpandsTheFirstWordOnly) {
    // The doubled backslashes reach the file as JSON escapes, so hj holds a real tab and newline,
    // and hw holds an ideographic space (U+3000) between its two words.
    env.write_config(
        "{\"aliases\": {\"h\": \"health\", \"hj\": \"\\thealth\\n --json\", \"hw\": \"health\\u3000--json\","
        " \"blank\": \" \", \"outer\": \"h\", \"health\": \"whoami\", \"words\": \"api /api/a b\"}}");
    // The two routes give different bodies, so the data in an answer tells which command really
    // ran.
    registry.on("GET", "/health", Reply::json(200, {{"ok", true}}));
    registry.on("GET", "/auth/me", Reply::json(200, {{"username", "ana"}}));

    RunResult h = env.run({"h", "--json"});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out_json()["data"], (Json{{"ok", true}}));

    // An expansion that holds --json turns JSON mode on; any white space separates.
    for (const char* name : {"hj", "hw"}) {
        RunResult r = env.run({name});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.out_json()["status"], "ok") << name << r.out;
    }
    // One call each from h, hj and hw.
    EXPECT_EQ(health_calls(), 3u);

    struct Case {
        Words words;
        std::string unknown;  // the word the unknown-command error names
    };
    const std::vector<Case> cases = {
        {{"--json", "h"}, "h"},   // only a first word is looked up
        {{"blank"}, "blank"},     // nothing to put in its place
        {{"outer"}, "h"},         // no second round
    };
    // For outer the error names h, which shows that one replacement took place and that its result
    // was not looked up again.
    for (const Case& c : cases) expect_usage_error(c.words, "'" + c.unknown + "' is not an orik-wiki command");

    // Quotes are not honoured: the stored text is split at every space.
    RunResult words = env.run({"words"});
    // The stored text `api /api/a b` becomes three words, so b is one too many and the run ends as
    // a usage error.
    EXPECT_EQ(words.status, 2);
    EXPECT_NE(words.err.find("not expected: b\n"), std::string::npos) << words.err;

    // An alias named like a command (possible only by editing the file) wins.
    RunResult shadow = env.run({"health", "--json"});
    EXPECT_EQ(shadow.status, 0);
    EXPECT_EQ(shadow.out_json()["data"]["username"], "ana") << shadow.out;
    // Still three: the word health was replaced by whoami before any command was chosen, so the
    // health route was not asked.
    EXPECT_EQ(health_calls(), 3u);
}

TEST_F(Aliases, BrokenConfigurationLeavesTheWords) {
    // The file is valid JSON, but its alias table is an array instead of an object. Start-up must
    // then leave the word h as typed, so the user sees the unknown-command error and not a
    // configuration error.
    env.write_config("{\"aliases\": [1, 2]}");
    RunResult r = env.run({"h"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("error: 'h' is not an orik-wiki command\n", 0), 0u) << r.err;
    // The same file then fails a command that loads it, as a command error.
    RunResult health = env.run({"health"});
    EXPECT_EQ(health.status, 1);
    // The command fails while loading its settings, before it sends a request.
    EXPECT_EQ(health_calls(), 0u);
}

}  // namespace
}  // namespace orik::test
