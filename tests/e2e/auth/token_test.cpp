// auth token, auth token --set and auth logout: the configuration file only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/case_groups.hpp"
#include "support/child_process.hpp"
#include "support/hint_json.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// These tests run the command-line binary and check what `auth token`, `auth token --set` and
// `auth logout` print, which status they end with and what they leave in the configuration file. A
// test prepares the file or the environment variables, runs one or more commands through `env`,
// then compares the JSON envelope with the hint constants below and reads the file back. Within a
// test the file carries over from one step to the next, so the steps depend on their order.
// Several tests end by checking that the registry received no request.
class AuthToken : public RegistryTest {
protected:
    // The list is taken by value, so `--json` is appended to a copy, after the value of a
    // preceding `--set`, even an empty one. A wrong status is reported with EXPECT because ASSERT
    // cannot be used in a function that returns a value; the output is then parsed regardless.
    Json run_ok(std::vector<std::string> args) {
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
        return r.out_json();
    }
    // The mask drops the file type bits, so a regular file's 0100600 comes back as 0600. The
    // zeroed struct makes a failed stat return 0, which matches no expected mode.
    unsigned file_mode() const {
        struct stat st {};
        EXPECT_EQ(::stat(env.config_path().c_str(), &st), 0);
        return st.st_mode & 0777;
    }
};

// The only one of the three hints that carries a command.
const Json NO_TOKEN =
    with_cmd(hint("warn", "NO_TOKEN", "no API token found"), "orik-wiki auth token --set <TOKEN>");
const Json TOKEN_SAVED = hint("info", "TOKEN_SAVED", "token saved to config");
// Expected after every logout that succeeds, whether or not a token was stored.
const Json TOKEN_CLEARED =
    hint("info", "TOKEN_CLEARED", "removed the token from config (env/container tokens are unaffected)");

// The first source that is present decides, even when its value is empty: the configuration file,
// then ORIK_RAVU_TOKEN, then ORIKPKG_TOKEN.
TEST_F(AuthToken, ShowsWhereTheTokenComesFromAndOnlyItsMaskedForm) {
    struct Case {
        const char* name;
        // No value means no file is written at all, which is a different case from a file holding
        // an empty token.
        std::optional<std::string> config;
        std::vector<std::pair<std::string, std::string>> vars;
        Json expected;
    };
    // Compared as a whole, so an answer without a token must also have no `token_masked` member,
    // and `found` below likewise allows no hints.
    const Json none = {{"status", "ok"},
                       {"data", {{"token_present", false}, {"token_source", "none"}}},
                       {"hints", {NO_TOKEN}}};
    // A long token keeps its first and last four characters: the 16 characters of
    // `env-token-123456` become `env-…3456`. The 8 characters of `pkgtoken` are too few for that
    // and turn into eight asterisks.
    auto found = [](const char* source, const char* masked) {
        return Json{{"status", "ok"},
                    {"data", {{"token_present", true}, {"token_source", source}, {"token_masked", masked}}}};
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", std::nullopt, {}, none},
        {"environment only", std::nullopt, {{"ORIK_RAVU_TOKEN", "env-token-123456"}},
         found("env:ORIK_RAVU_TOKEN", "env-\u20263456")},
        {"second variable", std::nullopt, {{"ORIKPKG_TOKEN", "pkgtoken"}}, found("env:ORIKPKG_TOKEN", "********")},
        {"stored token wins", R"({"api_token": "stored-token-abcdef"})", {{"ORIK_RAVU_TOKEN", "env-token"}},
         found("config", "stor\u2026cdef")},
        // An empty stored token ends the search: the variable does not count.
        {"empty stored token", R"({"api_token": ""})", {{"ORIK_RAVU_TOKEN", "env-token"}}, none},
        {"empty variable", std::nullopt, {{"ORIK_RAVU_TOKEN", ""}, {"ORIKPKG_TOKEN", "second"}}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, because variables and files of an earlier row would
        // otherwise change which source wins.
        CliEnv fresh;
        // The fresh environment must point at the fixture's registry, or the request check after
        // the loop would watch a server these runs never knew.
        fresh.use_registry(registry.url());
        if (c.config) fresh.write_config(*c.config);
        for (const auto& [k, v] : c.vars) fresh.set(k, v);
        RunResult r = fresh.run({"auth", "token", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json(), c.expected);
        if (c.config) {
            EXPECT_EQ(fresh.read_config(), *c.config) << "showing never writes";
        }
    }
    EXPECT_TRUE(registry.requests().empty());
}

// Three values are set in turn on one file: one with outer spaces, a short one and an empty one.
TEST_F(AuthToken, SetStoresTheValueUntrimmedInAPrivateFileAndKeepsTheRest) {
    env.write_config(R"({"registry_url": null, "api_token": "old", "insecure": true, "aliases": {"co": "pr view"}})");
    // Widened on purpose: ending at 0600 then shows that saving tightens the mode of a file that
    // already existed.
    ASSERT_EQ(::chmod(env.config_path().c_str(), 0644), 0);

    RunResult set = env.run({"auth", "token", "--set", " sekrit abc ", "--json"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out_json(), (Json{{"status", "ok"},
                                    {"data", {{"token_present", true}, {"token_source", "config"}}},
                                    {"hints", {TOKEN_SAVED}}}));
    // The file is compared after parsing, so its spacing may change, but the null, the boolean and
    // the alias must all survive the rewrite.
    EXPECT_EQ(parse_or_discarded(env.read_config()),
              (Json{{"registry_url", nullptr}, {"api_token", " sekrit abc "}, {"insecure", true},
                    {"aliases", {{"co", "pr view"}}}}));
    EXPECT_EQ(file_mode(), 0600u);
    // The word is searched without its outer spaces, so a trimmed echo of the token would be
    // caught too, on either stream.
    EXPECT_EQ(set.out.find("sekrit"), std::string::npos);
    EXPECT_EQ(set.err.find("sekrit"), std::string::npos);

    EXPECT_EQ(run_ok({"auth", "token", "--set", "abc"})["data"]["token_source"], "config");
    // This run reads back what the previous one stored; three characters give three asterisks.
    EXPECT_EQ(run_ok({"auth", "token"})["data"],
              (Json{{"token_present", true}, {"token_source", "config"}, {"token_masked", "***"}}));

    // An empty value is stored as given, and then counts as no token.
    EXPECT_EQ(run_ok({"auth", "token", "--set", ""})["hints"], Json::array({TOKEN_SAVED}));
    // Setting an empty value leaves an empty string in the file, whereas logout leaves null.
    EXPECT_EQ(parse_or_discarded(env.read_config())["api_token"], "");
    EXPECT_EQ(run_ok({"auth", "token"})["data"], (Json{{"token_present", false}, {"token_source", "none"}}));
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(AuthToken, LogoutClearsTheStoredTokenAndAlwaysSaves) {
    // Each call is a real run that changes the file, so the comparisons below depend on their
    // order.
    auto logout = [&] { return run_ok({"auth", "logout"}); };
    // Only the `cleared` member varies; the hint is there even when nothing was stored.
    auto cleared = [](bool was) { return Json{{"status", "ok"}, {"data", {{"cleared", was}}}, {"hints", {TOKEN_CLEARED}}}; };

    // Without a file, logout still writes one.
    EXPECT_EQ(logout(), cleared(false));
    // The new file names its three members, each null, and has no `aliases`.
    EXPECT_EQ(parse_or_discarded(env.read_config()),
              (Json{{"registry_url", nullptr}, {"api_token", nullptr}, {"insecure", nullptr}}));
    EXPECT_EQ(file_mode(), 0600u);

    env.write_config(R"({"registry_url": "http://keep.example", "api_token": "tok-123456789"})");
    env.set("ORIK_RAVU_TOKEN", "env-token-stays");
    // The first run finds `tok-123456789` and clears it, so the second, on the same file, reports
    // false.
    EXPECT_EQ(logout(), cleared(true));
    EXPECT_EQ(logout(), cleared(false));
    Json file = parse_or_discarded(env.read_config());
    EXPECT_EQ(file["api_token"], nullptr);
    EXPECT_EQ(file["registry_url"], "http://keep.example");
    // Tokens from the environment are not the verb's to clear.
    EXPECT_EQ(run_ok({"auth", "token"})["data"]["token_source"], "env:ORIK_RAVU_TOKEN");

    // `auth token` counts an empty stored value as no token, but logout asks only whether one is
    // stored.
    env.write_config(R"({"api_token": ""})");
    EXPECT_EQ(logout(), cleared(true)) << "an empty stored token is still a stored token";
}

// A configuration kept elsewhere (a dotfiles checkout) and linked into place
// stays linked: the file the link names is the one rewritten, so the old
// token cannot live on in it.
TEST_F(AuthToken, ALinkedConfigurationIsWrittenThroughItsLink) {
    namespace fs = std::filesystem;
    const fs::path dotfiles = env.home() / "dotfiles";
    struct Case {
        const char* name;
        // A relative text is resolved from the directory holding the link, so `../../dotfiles`
        // reaches the home directory only while the configuration directory lies two levels below
        // it.
        fs::path link_text;  // what the link holds
        bool target_exists;
    };
    const std::vector<Case> cases = {
        {"relative link", "../../dotfiles/orik.json", true},
        {"absolute link", dotfiles / "orik.json", true},
        {"link to a file not made yet", "../../dotfiles/orik.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the file of an earlier case would still be there, and the link to a missing
        // file would find its target.
        fs::remove_all(dotfiles);
        fs::create_directories(dotfiles);
        fs::create_directories(env.config_path().parent_path());
        // Removes the link itself, not its target; creating the next link would fail while the
        // name is taken.
        fs::remove(env.config_path());
        if (c.target_exists) {
            // The unnamed stream closes at the end of this statement, so the content is on disk
            // before the mode is changed and the command runs.
            std::ofstream(dotfiles / "orik.json") << R"({"api_token": "old-token", "registry_url": "http://keep.example"})";
            fs::permissions(dotfiles / "orik.json", fs::perms(0644));
        }
        fs::create_symlink(c.link_text, env.config_path());

        run_ok({"auth", "token", "--set", "new-token"});
        // `symlink_status` looks at the link without following it. The check is fatal because
        // `read_symlink` throws on anything but a link.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(env.config_path())));
        // The text must be the same, so a relative link may not come back as an absolute one.
        EXPECT_EQ(fs::read_symlink(env.config_path()), c.link_text);
        EXPECT_EQ(parse_or_discarded(read_file(dotfiles / "orik.json"))["api_token"], "new-token");
        EXPECT_EQ(fs::status(dotfiles / "orik.json").permissions(), fs::perms(0600));

        // By now the target exists in all three cases, as the set above created it where it was
        // missing.
        run_ok({"auth", "logout"});
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(env.config_path())));
        Json file = parse_or_discarded(read_file(dotfiles / "orik.json"));
        EXPECT_EQ(file["api_token"], nullptr);
        // Only a target written beforehand held a registry address to keep.
        if (c.target_exists) {
            EXPECT_EQ(file["registry_url"], "http://keep.example");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), fs::directory_iterator()), 1)
            << "no temporary file left beside the target";
    }
}

// A configuration directory another user may write in: the link they lay at
// config.json, to a file of the victim's, is neither written through nor
// replaced; the token goes nowhere.
TEST_F(AuthToken, ALinkAnotherUserLaidIsNeitherWrittenThroughNorReplaced) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    // Comes before the link is laid, since the other user needs write access to that directory to
    // create it.
    env.share_config_dir();
    const fs::path victims = env.home() / "victims.json";
    std::ofstream(victims) << R"({"mine": true})";
    ChildOutcome laid = link_as_other_user(victims, env.config_path());
    // If the link was not laid, the refusal checked below would prove nothing.
    ASSERT_EQ(laid.exit_code, 0) << laid.err;

    RunResult r = env.run({"auth", "token", "--set", "new-token", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("new-token"), std::string::npos) << r.err;
    // The link check catches a replaced link, the content check a write through it; either could
    // pass alone.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(env.config_path())));
    EXPECT_EQ(read_file(victims), R"({"mine": true})");
}

struct UnusableConfig {
    const char* name;
    std::string config;
    // Searched for anywhere in the error text, so it need not open the message.
    std::string error_start;
};

// The first three rows fail on the file's form, the last on a well-formed value. Its host is
// written in capitals but reported in lower case, so letter case does not hide it.
std::vector<UnusableConfig> unusable_configs() {
    return {
        {"not JSON", "{\"api_token\": ", "[json.exception.parse_error"},
        {"duplicate key", R"({"api_token": "a", "api_token": "b"})", "duplicate field `api_token`"},
        {"wrong type", R"({"api_token": 5})", "invalid type: a number, expected a string for `api_token`"},
        {"retired mirror", R"({"registry_url": "https://MIRROR.orik-wiki.net/"})",
         "'mirror.orik-wiki.net' is a DEAD registry mirror"},
    };
}

using AuthTokenUnusableConfig = GroupsOf<AuthToken, UnusableConfig>;

// The file is rewritten before each run, so every verb meets the same content, and compared byte
// for byte afterwards; that matters most for `--set` and logout, which would otherwise save.
TEST_P(AuthTokenUnusableConfig, FailsEveryVerbAndStaysUntouched) {
    for (const UnusableConfig& c : GetParam().cases)
        for (std::vector<std::string> args : {std::vector<std::string>{"auth", "token"},
                                              {"auth", "token", "--set", "new-token"}, {"auth", "logout"}}) {
            SCOPED_TRACE(std::string(c.name) + ": " + joined(args));
            env.write_config(c.config);
            args.push_back("--json");
            RunResult r = env.run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            std::string error = r.err_json()["data"]["error"].get<std::string>();
            EXPECT_NE(error.find(c.error_start), std::string::npos) << error;
            EXPECT_EQ(env.read_config(), c.config);
        }
    EXPECT_TRUE(registry.requests().empty());
}

// Each configuration is tried with three verbs.
INSTANTIATE_TEST_SUITE_P(
    AuthToken, AuthTokenUnusableConfig,
    ::testing::ValuesIn(grouped(unusable_configs(), [](const UnusableConfig& c) { return c.name; }, kRunsPerTest / 3)),
    group_name);

TEST_F(AuthToken, HumanFormPrintsTheDataThenTheHintLines) {
    RunResult r = env.run({"auth", "token"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The data goes to standard output and the hint to standard error, so a pipe receives the data
    // alone. The level `warn` is printed as `warning`.
    EXPECT_EQ(r.out, "{\n  \"token_present\": false,\n  \"token_source\": \"none\"\n}\n");
    EXPECT_EQ(r.err, "warning [NO_TOKEN]: no API token found\n  $ orik-wiki auth token --set <TOKEN>\n");
}

TEST_F(AuthToken, CommandLine) {
    RunResult bare = env.run({"auth"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_NE(bare.err.find("token"), std::string::npos) << "the group's help lists its verbs\n" << bare.err;
    EXPECT_NE(bare.err.find("logout"), std::string::npos) << bare.err;

    RunResult unknown = env.run({"auth", "whoami"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("the subcommand 'whoami' wasn't recognized"), std::string::npos) << unknown.err;

    // The first four lines are a missing value, a repeated option, a surplus word and a flag given
    // a value.
    for (const std::vector<std::string>& line : {std::vector<std::string>{"auth", "token", "--set"},
                                                 {"auth", "token", "--set", "a", "--set", "b"},
                                                 {"auth", "logout", "now"},
                                                 {"auth", "login", "--open=false"},
                                                 {"auth", "login", "--tab"}})
        expect_usage_error(line);
    // Logout writes a file even where none existed, so its absence shows that the refused logout
    // line never got that far.
    EXPECT_FALSE(std::filesystem::exists(env.config_path()));
    EXPECT_TRUE(registry.requests().empty());
}

}  // namespace
}  // namespace orik::test
