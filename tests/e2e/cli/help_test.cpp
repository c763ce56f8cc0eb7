// The top-level command line: version output, help pages answered before
// parsing, unknown commands, the parser's own help and usage errors.
#include <gtest/gtest.h>

#include <set>

#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/route_case.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

using Words = std::vector<std::string>;

// These tests pin down the top-level command line: version output, help pages, unknown commands
// and usage errors. Some words are answered before the parser runs (the root and pillar pages, an
// unknown first word) and the rest reach it; the two can be told apart by their wording, stream
// and exit status. CliHelp needs only an environment, while JsonFlag builds on the registry
// fixture because its commands send requests. The page constants are compared byte for byte, so a
// change to the command set must be carried into them and into the verb counts further down.
const std::string ROOT_PAGE =
    "orik-wiki \xE2\x80\x94 the Orik Ravu CLI\n"
    "one wiki: pages, packages, releases, PRs, issues, discovery, admin\n"
    "\n"
    "USAGE\n"
    "  orik-wiki <pillar> <verb> [args]     run a command\n"
    "  orik-wiki <pillar> --help            list a pillar's verbs\n"
    "  orik-wiki <pillar> <verb> --help     one verb: flags + example\n"
    "  orik-wiki --help --all               the full command tree\n"
    "  orik-wiki --help --json              machine-readable tree\n"
    "\n"
    "PILLARS\n"
    "  repo        git-style operations on a page's repo  [git]\n"
    "  pkg         npm-style package management           [npm]\n"
    "  release     releases and downloadable binary assets [gh release]\n"
    "  issue       page issues (aka discussions)          [gh issue]\n"
    "  pr          pull requests against a page           [gh pr]\n"
    "  page        page hero, visibility, stars, stats    [orik]\n"
    "  discover    search and discovery                   [orik]\n"
    "  shortcut    short aliases that resolve to a page   [\xE2\x80\x94]\n"
    "  admin       moderation, scoring, maintenance (superuser) [orik]\n"
    "  breadcrumb  third-party trail-markers on others' pages [orik]\n"
    "  family      parent/child page families (anchor + members) [orik]\n"
    "\n"
    "META\n"
    "  whoami      print the current user/auth context    [gh api user]\n"
    "  auth        get/set the API token                  [gh auth]\n"
    "  config      registry URL, token, insecure TLS      [git config]\n"
    "  alias       define local command shortcuts         [gh alias]\n"
    "  secret      manage a page's secrets (write-only)   [gh secret]\n"
    "  api         raw authenticated API request          [gh api]\n"
    "  doctor      diagnose setup + connectivity          \n"
    "  health      registry health                        [GET /health]\n"
    "  skills      install/list/remove AI agent skills    \n"
    "  self-update update to the latest published binary  [gh extension upgrade]\n"
    "  status      open-work rollup across the wiki       [gh status]\n"
    "  watch       show/set a page's notification watch (--all/--ignore/--default) [gh repo subscription]\n"
    "  notifications show/set your account-wide notification default (--default/--clear) [gh api user/notifications]\n"
    "\n"
    "Run `orik-wiki <pillar> --help` to go a level deeper.\n";

// Rows without a bracketed analog still end in padding and a space, and those trailing spaces are
// part of the comparison. The escaped bytes are a dash in UTF-8; a hex escape takes in every hex
// digit that follows it, so a letter from a to f may not come right after one.
const std::string SHORTCUT_PAGE =
    "orik-wiki shortcut \xE2\x80\x94 short aliases that resolve to a page  [\xE2\x80\x94]\n"
    "\n"
    "  claim          claim a shortcut for a page (first claim wins) \n"
    "  resolve        show what a shortcut resolves to   \n"
    "  list           list every claimed shortcut        \n"
    "  release        release a shortcut you claimed     \n"
    "\n"
    "Run `orik-wiki shortcut <verb> --help` for a verb's flags.\n";

// Each test gets its own environment, so a variable set in one does not reach another.
class CliHelp : public ::testing::Test {
protected:
    CliEnv env;
};

class VersionFlag : public CliHelp, public ::testing::WithParamInterface<const char*> {};

TEST_P(VersionFlag, PrintsOneLineOnTheRootOnly) {
    const char* flag = GetParam();
    // Before any command word the flag wins, with or without `--json`; in the last line `whoami`
    // is not run.
    for (const Words& words : {Words{flag}, Words{"--json", flag}, Words{flag, "whoami"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 0) << joined(words);
        // The version is spelled out here, so raising it means changing this line as well.
        EXPECT_EQ(r.out, "orik-wiki 1.0.82\n") << joined(words);
        EXPECT_EQ(r.err, "") << joined(words);
    }
    // After a command word the flag is unknown.
    for (const Words& words : {Words{"whoami", flag}, Words{"alias", "list", flag}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 2) << joined(words);
        EXPECT_EQ(r.out, "");
        // The refusal must name the flag as it was typed.
        EXPECT_NE(r.err.find(flag), std::string::npos) << r.err;
    }
}

// Googletest accepts only letters, digits and underscores in these names and wants them unique, so
// `name_part` has to turn the dashed flags into three different valid names.
INSTANTIATE_TEST_SUITE_P(CliHelp, VersionFlag, ::testing::Values("-v", "--version", "-V"),
                         [](const auto& info) { return name_part(info.param); });

TEST_F(CliHelp, TheHiddenShortVersionFlagIsListedNowhere) {
    // One page from each source: the root page, a single verb's help and a group's help.
    for (const Words& words : {Words{"--help"}, Words{"whoami", "--help"}, Words{"alias", "help"}})
        EXPECT_EQ(env.run(words).out.find("-V"), std::string::npos) << joined(words);
}

TEST_F(CliHelp, RootPageInTextForm) {
    // No words at all count as a request for help and end with 0. After `help`, a word that is not
    // a pillar changes nothing, whether it is a meta command such as `whoami` or unknown such as
    // `nope`. With `-h` and `--version` together, help wins.
    for (const Words& words : {Words{}, Words{"--help"}, Words{"-h"}, Words{"help"}, Words{"help", "whoami"},
                               Words{"help", "nope"}, Words{"-h", "--version"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 0) << joined(words);
        EXPECT_EQ(r.out, ROOT_PAGE) << joined(words);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliHelp, RootPageWithAllVerbs) {
    for (const Words& words : {Words{"--help", "--all"}, Words{"help", "--all"}, Words{"--all", "-h"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 0) << joined(words);
        // One more line for each pillar verb. The 131 is the sum of the verb counts listed in the
        // JSON test: 16 + 28 + 12 + 15 + 11 + 13 + 7 + 4 + 15 + 6 + 4. Adding a verb to a pillar
        // changes both places.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::count(ROOT_PAGE.begin(), ROOT_PAGE.end(), '\n') + 131);
        EXPECT_NE(r.out.find("  repo        git-style operations on a page's repo  [git]\n"
                             "      clone          files-only working copy of a page (no .git) [git clone]\n"
                             "      download       one-shot whole-repo ZIP, streamed  [git archive]\n"),
                  std::string::npos)
            << r.out;
        // `anchor` is the last verb of the last pillar, so this also fixes the single blank line
        // before the next section.
        EXPECT_NE(r.out.find("      anchor         set the family anchor (an existing child) \n\nMETA\n"),
                  std::string::npos);
        // From META on the page is the same as without `--all`: meta commands are not expanded.
        EXPECT_EQ(r.out.substr(r.out.find("\nMETA\n")), ROOT_PAGE.substr(ROOT_PAGE.find("\nMETA\n")));
    }
}

TEST_F(CliHelp, RootPageInJsonForm) {
    RunResult r = env.run({"--help", "--json"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Checked as text because parsing would lose the two-space indentation.
    EXPECT_EQ(r.out.rfind("{\n  \"name\": \"orik-wiki\",\n  \"pillars\": [\n    {\n      \"name\": \"repo\",\n", 0), 0u)
        << r.out.substr(0, 200);
    // The closing brace is followed by one newline and nothing more.
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n}\n");
    // `--all` makes no difference here, since the JSON form lists every verb anyway.
    for (const Words& words : {Words{"help", "--json"}, Words{"--help", "--all", "--json"}, Words{"--json", "-h"}})
        EXPECT_EQ(env.run(words).out, r.out) << joined(words);

    Json page = r.out_json();
    std::vector<std::string> keys;
    for (auto& [k, v] : page.items()) keys.push_back(k);
    // Relies on Json keeping members in the order they were read; a sorted object would give meta,
    // name, pillars.
    EXPECT_EQ(keys, (Words{"name", "pillars", "meta"}));
    // In the order of the root page, from repo with 16 to family with 4.
    const std::vector<std::size_t> verb_counts{16, 28, 12, 15, 11, 13, 7, 4, 15, 6, 4};
    // Fatal, because the loop below indexes the pillars by position.
    ASSERT_EQ(page["pillars"].size(), verb_counts.size());
    // A multiset keeps duplicates, so a word used both as a pillar and as a meta command would
    // show up in the final comparison.
    std::multiset<std::string> words;
    for (std::size_t i = 0; i < verb_counts.size(); ++i) {
        const Json& p = page["pillars"][i];
        EXPECT_EQ(p["verbs"].size(), verb_counts[i]) << p["name"];
        words.insert(p["name"].get<std::string>());
        for (const Json& v : p["verbs"]) {
            EXPECT_EQ(v["avail"], "live");
            // Holds also for verbs whose text row shows no analog, such as those on the shortcut
            // page.
            EXPECT_FALSE(v["analog"].get<std::string>().empty());
        }
    }
    // Index 7 is `shortcut`, whose analog is the same dash that its text page shows in brackets.
    EXPECT_EQ(page["pillars"][7]["analog"], "\xE2\x80\x94");
    EXPECT_EQ(page["pillars"][0]["verbs"][0],
              (Json{{"name", "clone"},
                    {"summary", "files-only working copy of a page (no .git)"},
                    {"analog", "git clone"},
                    {"avail", "live"}}));
    const Json& meta = page["meta"];
    EXPECT_EQ(meta["name"], "meta");
    EXPECT_EQ(meta["summary"], "cross-cutting verbs");
    EXPECT_EQ(meta["analog"], "gh");
    // With the 11 pillars these 13 commands make up the 24 words compared below.
    ASSERT_EQ(meta["verbs"].size(), 13u);
    for (const Json& v : meta["verbs"]) words.insert(v["name"].get<std::string>());
    // The pillars and the meta commands are the 24 top-level words, each once.
    EXPECT_EQ(words, (std::multiset<std::string>{"whoami", "auth",     "config",     "api",    "doctor",     "status",
                                                 "health", "skills",   "self-update", "watch", "notifications",
                                                 "alias",  "secret",   "repo",       "pkg",    "release",    "issue",
                                                 "pr",     "page",     "discover",   "admin",  "shortcut",
                                                 "breadcrumb", "family"}));
}

// A pillar's name alone is a request for its page and ends with 0, unlike a bare group such as
// `alias`, which ends with 2.
TEST_F(CliHelp, PillarPages) {
    RunResult shortcut = env.run({"shortcut"});
    EXPECT_EQ(shortcut.status, 0);
    EXPECT_EQ(shortcut.out, SHORTCUT_PAGE);

    RunResult repo = env.run({"repo"});
    EXPECT_EQ(repo.status, 0);
    EXPECT_EQ(repo.out.rfind("orik-wiki repo \xE2\x80\x94 git-style operations on a page's repo  [git]\n\n"
                             "  clone          files-only working copy of a page (no .git) [git clone]\n",
                             0),
              0u)
        << repo.out;
    EXPECT_NE(repo.out.find("  undelete       restore a soft-deleted page        \n"), std::string::npos);
    // Four fixed lines (the title, a blank line on each side of the verbs, and the closing advice)
    // plus one for each of the 16 verbs.
    EXPECT_EQ(std::count(repo.out.begin(), repo.out.end(), '\n'), 4 + 16);
    // `help repo clone` stops at the pillar's page and does not go down to the verb, and `--all`
    // adds nothing on a pillar.
    for (const Words& words : {Words{"repo", "-h"}, Words{"repo", "--help"}, Words{"help", "repo"},
                               Words{"help", "repo", "clone"}, Words{"repo", "--all"}})
        EXPECT_EQ(env.run(words).out, repo.out) << joined(words);

    // The hidden second name of `issue` alone shows the issue page.
    RunResult issue = env.run({"issue"});
    // The page is the same whichever name was typed, and its title says `issue`.
    EXPECT_EQ(env.run({"discussion"}).out, issue.out);
    EXPECT_EQ(issue.out.rfind("orik-wiki issue \xE2\x80\x94 page issues (aka discussions)  [gh issue]\n", 0), 0u);

    RunResult json = env.run({"family", "--json"});
    EXPECT_EQ(json.status, 0);
    Json family = json.out_json();
    EXPECT_EQ(family["name"], "family");
    EXPECT_EQ(family["summary"], "parent/child page families (anchor + members)");
    EXPECT_EQ(family["verbs"].size(), 4u);
    // The JSON page, too, ends in a newline after its closing brace.
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
    EXPECT_EQ(env.run({"help", "family", "--json"}).out, json.out);
}

TEST_F(CliHelp, WordsLeftToTheParser) {
    // A pillar with a verb, or a meta command, is not intercepted: these reach
    // the parser, whose answers are recognisably its own.
    RunResult verb_help = env.run({"whoami", "--help"});
    EXPECT_EQ(verb_help.status, 0);
    // This wording sets the parser's answer apart: the root page describes the same command as
    // "print the current user/auth context".
    EXPECT_NE(verb_help.out.find("Print the current user and auth context"), std::string::npos) << verb_help.out;
    EXPECT_NE(verb_help.out.find("orik-wiki whoami"), std::string::npos);

    // `--json` by itself is not the same as no words at all: it gets past the root page and the
    // parser asks for a subcommand, in plain text and with status 2.
    RunResult json_only = env.run({"--json"});
    EXPECT_EQ(json_only.status, 2);
    EXPECT_EQ(json_only.out, "");
    EXPECT_NE(json_only.err.find("a subcommand is required but one was not provided"), std::string::npos);

    // `discussion list` must fail just as `issue list` does, so the hidden name works for verbs as
    // well as for the page.
    const std::vector<std::pair<Words, std::string>> parsed = {
        {{"page", "stats"}, "the following required argument was not provided: reference"},
        {{"discussion", "list"}, "the following required argument was not provided: reference"},
        {{"issue", "list"}, "the following required argument was not provided: reference"},
    };
    for (const auto& [words, message] : parsed) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 2) << joined(words);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST_F(CliHelp, UnknownCommandsInTextForm) {
    struct Case {
        std::string word;
        // When empty, the "did you mean" line is missing from the expected text.
        std::optional<std::string> suggestion;
    };
    // Swapping two neighbouring letters costs two edits, as in `pgk` and `relaese`. The word `re`
    // is two edits from both `repo` and `pr`, and `repo` is listed first. The empty word needs two
    // insertions to become `pr` and three for `pkg` or `api`.
    const std::vector<Case> cases = {
        {"pgk", "pkg"},                      // two edits, limit two
        {"Repo", "repo"},                    // names are case-sensitive
        {"xyzzy", std::nullopt},             // nothing close
        {"", "pr"},                          // an empty word: the shortest name
        {"re", "repo"},                      // a tie goes to the first name in model order
        {"notificatoins", "notifications"},  // long names allow more edits
        {"relaese", "release"},
        {"disccovr", "discover"},
        {"abcdefgh", std::nullopt},
    };
    for (const Case& c : cases) {
        // The second word shows that only the first is judged and that what follows does not
        // change the message.
        RunResult r = env.run({c.word, "extra"});
        EXPECT_EQ(r.status, 2) << c.word;
        EXPECT_EQ(r.out, "");
        std::string expected = "error: '" + c.word + "' is not an orik-wiki command\n";
        if (c.suggestion)
            expected += "  did you mean `" + *c.suggestion + "`?  (try `orik-wiki " + *c.suggestion + " --help`)\n";
        expected += "  run `orik-wiki --help` for the command tree\n";
        // The whole of standard error is compared, so no usage text of the parser may follow.
        EXPECT_EQ(r.err, expected);
    }
    // The word is looked for after flags, and the help switch does not save it.
    EXPECT_EQ(env.run({"--help", "pgk"}).status, 2);
    // Here `help` is itself the first word and the command is recognised; even `help nope`, tested
    // above, ends with 0.
    EXPECT_EQ(env.run({"help", "repo"}).status, 0);
}

TEST_F(CliHelp, UnknownCommandsInJsonForm) {
    RunResult r = env.run({"pgk", "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Compared as text to fix the layout and the order of the members. The suggestion appears only
    // in `cmd`, as a command ready to run, while the message names just the word that was typed.
    EXPECT_EQ(r.err,
              "{\n"
              "  \"status\": \"error\",\n"
              "  \"data\": {\n"
              "    \"error\": \"unknown command 'pgk'\"\n"
              "  },\n"
              "  \"hints\": [\n"
              "    {\n"
              "      \"level\": \"error\",\n"
              "      \"code\": \"UNKNOWN_COMMAND\",\n"
              "      \"message\": \"'pgk' is not an orik-wiki command\",\n"
              "      \"action\": \"run `orik-wiki --help` for the command tree\",\n"
              "      \"cmd\": \"orik-wiki pkg --help\"\n"
              "    }\n"
              "  ]\n"
              "}\n");

    RunResult none = env.run({"--json", "xyzzy"});
    EXPECT_EQ(none.status, 2);
    Json e = none.err_json();
    // Has to come before the null check: indexing a non-const Json adds a missing member as null,
    // which would then pass. Without a suggestion the member is still written, with a null value.
    ASSERT_TRUE(e["hints"][0].contains("cmd"));
    EXPECT_TRUE(e["hints"][0]["cmd"].is_null());
    EXPECT_EQ(e["data"], (Json{{"error", "unknown command 'xyzzy'"}}));

    // The environment's JSON setting is decided later and does not apply here.
    env.set("ORIK_RAVU_JSON", "1");
    // The variable that turns on JSON mode for `health` in a later test leaves this error in text
    // form.
    EXPECT_EQ(env.run({"xyzzy"}).err.rfind("error: 'xyzzy'", 0), 0u);
}

// The group word with nothing after it: the group's help on standard error.
TEST_F(CliHelp, BareGroup) {
    for (const Words& words : {Words{"alias"}, Words{"--json", "alias"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 2) << joined(words);
        EXPECT_EQ(r.out, "");
        // `--json` before the group changes neither the form nor the stream: the help stays plain
        // text on standard error.
        EXPECT_NE(r.err.find("Define local command shortcuts (gh-style)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("List defined aliases"), std::string::npos);
    }
}

struct MissingCase {
    Words words;
    // Looked for anywhere in standard error, so some rows give only the word or flag that must be
    // named.
    std::string message;
};

// `alias --json` is a usage error that asks for a subcommand, whereas `--json alias`, in the test
// above, prints the group's help. The rows also cover an unknown verb or flag, a surplus word and
// required arguments left out, each named in the message.
std::vector<MissingCase> missing_cases() {
    return {
        {{"alias", "--json"}, "a subcommand is required but one was not provided"},
        {{"alias", "nope"}, "the subcommand 'nope' wasn't recognized"},
        {{"alias", "--foo"}, "--foo"},
        {{"alias", "rm"}, "the following required argument was not provided: name"},
        {{"alias", "help", "nope"}, "the subcommand 'nope' wasn't recognized"},
        {{"health", "extra"}, "extra"},
        {{"api"}, "the following required argument was not provided: path"},
        {{"secret", "set", "a/b"}, "the following required argument was not provided: name"},
        {{"shortcut", "claim", "kb"}, "the following required argument was not provided: target"},
        {{"family", "add-child", "a/b"}, "the following required argument was not provided: child"},
        {{"breadcrumb", "post", "a/b"}, "the following required argument was not provided: label"},
        {{"watch"}, "the following required argument was not provided: reference"},
    };
}

using MissingVerbOrValue = GroupsOf<CliHelp, MissingCase>;

// All these refusals share one shape: status 2, nothing on standard output, a text that opens with
// `error: ` and a usage line.
TEST_P(MissingVerbOrValue, IsAUsageError) {
    for (const MissingCase& c : GetParam().cases) {
        RunResult r = env.run(c.words);
        EXPECT_EQ(r.status, 2) << joined(c.words);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: orik-wiki"), std::string::npos) << r.err;
    }
}

// Cases are grouped by their first word, so each row needs at least one.
INSTANTIATE_TEST_SUITE_P(CliHelp, MissingVerbOrValue,
                         ::testing::ValuesIn(grouped(missing_cases(), [](const MissingCase& c) { return c.words[0]; })),
                         group_name);

TEST_F(CliHelp, GeneratedHelpVerbAndFlag) {
    // Help that was asked for goes to standard output with status 0; the same group without a verb
    // prints to standard error with status 2.
    RunResult group = env.run({"alias", "help"});
    EXPECT_EQ(group.status, 0);
    EXPECT_EQ(group.err, "");
    EXPECT_NE(group.out.find("Usage: orik-wiki alias"), std::string::npos) << group.out;
    EXPECT_NE(group.out.find("Remove an alias"), std::string::npos);
    EXPECT_EQ(env.run({"alias", "--help"}).out, group.out);

    // Both spellings must give the same text, for the group above and for a single verb here.
    RunResult verb = env.run({"alias", "help", "set"});
    EXPECT_EQ(verb.status, 0);
    EXPECT_NE(verb.out.find("Usage: orik-wiki alias set"), std::string::npos) << verb.out;
    EXPECT_NE(verb.out.find("The command the alias expands to, e.g. pkg list"), std::string::npos);
    EXPECT_EQ(env.run({"alias", "set", "--help"}).out, verb.out);
}

class JsonFlag : public RegistryTest {
protected:
    // Tests that run `health` call this first, so the command gets a successful answer.
    void serve_health() { registry.on("GET", "/health", Reply::json(200, {{"ok", true}})); }
};

TEST_F(JsonFlag, OncePerLevelAnywhere) {
    serve_health();
    // The root, the group and the verb each take the flag once, so the last line, with three of
    // them, is valid.
    for (const Words& words : {Words{"--json", "health"}, Words{"health", "--json"}, Words{"--json", "health", "--json"},
                               Words{"alias", "--json", "list"}, Words{"alias", "list", "--json"},
                               Words{"--json", "alias", "--json", "list", "--json"}}) {
        RunResult r = env.run(words);
        EXPECT_EQ(r.status, 0) << joined(words) << r.err;
        EXPECT_EQ(r.out_json()["status"], "ok") << joined(words) << r.out;
    }
    // Three of the six command lines are `health`; the `alias` ones send nothing to this route.
    EXPECT_TRUE(registry.requests_to("GET", "/health").size() == 3);
}

TEST_F(JsonFlag, TwiceAtOneLevelIsAUsageError) {
    // In each line both flags stand at the same level: the root, a plain verb, a verb in a group,
    // and the group itself.
    for (const Words& words : {Words{"--json", "--json", "health"}, Words{"health", "--json", "--json"},
                               Words{"alias", "list", "--json", "--json"}, Words{"alias", "--json", "--json", "list"}})
        expect_usage_error(words, "the argument '--json' cannot be used multiple times");
}

TEST_F(JsonFlag, RepeatedOptionsAndFlagValuesAreRefused) {
    // Repeating an option is refused instead of letting the last value win, and `--json` refuses
    // any value, even `false`.
    for (const Words& words : {Words{"api", "-X", "GET", "-X", "PUT", "/x"}, Words{"api", "/x", "--body", "1", "--body", "2"},
                               Words{"health", "--json=false"}})
        expect_usage_error(words);
}

// Once a verb is chosen, a later word that names a verb of the group or a
// top-level command is a value, not a second command.
TEST_F(JsonFlag, ValuesThatNameCommandsStayValues) {
    // Every value here is also the name of a command or verb. `secret rm list help` must read
    // `list` as the page and `help` as the secret's name, and `notifications read` must gather
    // both remaining words into its id list.
    const std::vector<RouteCase> cases = {
        {{"secret", "rm", "list", "help"}, "DELETE", "/api/pages/list/secrets/help", std::nullopt},
        {{"breadcrumb", "approve", "list"}, "PUT", "/api/breadcrumbs/list/approve", "{}"},
        {{"family", "add-child", "show", "anchor"}, "POST", "/api/pages/show/family/children",
         R"({"child":"anchor"})"},
        {{"shortcut", "claim", "list", "help", "--note", "whoami"}, "POST", "/api/shortcuts",
         R"({"shortcut":"list","target":"help","note":"whoami"})"},
        {{"notifications", "read", "list", "delete"}, "POST", "/api/me/notifications/read",
         R"({"ids":["list","delete"]})"},
        {{"watch", "notifications"}, "GET", "/api/pages/notifications/watch", std::nullopt},
    };
    for (const RouteCase& c : cases) expect_forwarded(registry, env, c);
}

// Shows which values of the variable count, without any `--json` on the command line.
TEST_F(JsonFlag, EnvironmentTurnsJsonModeOn) {
    struct Case {
        const char* value;
        bool json;
    };
    serve_health();
    // Only `1` and a lower-case `true` turn JSON mode on; any other value in the table, the empty
    // one included, leaves it off.
    for (const Case& c : {Case{"1", true}, Case{"true", true}, Case{"TRUE", false}, Case{"yes", false},
                          Case{"0", false}, Case{"", false}}) {
        // Replaces the value of the previous pass, as all six runs share one environment.
        env.set("ORIK_RAVU_JSON", c.value);
        RunResult r = env.run({"health"});
        EXPECT_EQ(r.status, 0);
        // Text form still prints the data as JSON, so the output parses either way; the `status`
        // member belongs to the envelope and tells the two apart.
        EXPECT_EQ(r.out_json().contains("status"), c.json) << c.value << ": " << r.out;
    }
}

}  // namespace
}  // namespace orik::test
