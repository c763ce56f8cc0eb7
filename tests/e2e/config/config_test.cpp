// config show/set-registry/set-token/set-insecure/path: no registry involved.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

// Runs the command line against a private environment and compares what it prints with what it
// leaves in the config file. Tests prepare the state first, through environment variables or a
// written file, then run a verb and look at both sides: file() gives the stored fields, show() the
// settings in effect once file and environment are combined. The two can differ, and several tests
// depend on that difference. Each test gets a fresh fixture, so no file or variable carries over.
class ConfigVerbs : public ::testing::Test {
protected:
    CliEnv env;
    Json file() const { return parse_or_discarded(env.read_config()); }
    Json show() const {
        // The status check below cannot be an ASSERT, which needs a function returning void. A
        // failed run is recorded and the parse still goes ahead.
        RunResult r = env.run({"config", "show", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out_json()["data"];
    }
};

TEST_F(ConfigVerbs, ShowWithoutFileOrEnvironment) {
    RunResult r = env.run({"config", "show", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole envelope is compared, so an additional field, such as a hints array, would fail
    // here too.
    EXPECT_EQ(r.out_json(), (Json{{"status", "ok"},
                                  {"data",
                                   {{"registry", "https://wiki.orik.dev"},
                                    {"token_present", false},
                                    {"token_source", "none"},
                                    {"insecure_tls", false},
                                    {"config_path", env.config_path().string()}}}}));
    EXPECT_FALSE(std::filesystem::exists(env.config_path())) << "show never writes";
}

TEST_F(ConfigVerbs, ShowNamesTheTokenSourceButNeverTheToken) {
    env.set("ORIK_RAVU_TOKEN", "sekrit-env-token");
    env.set("ORIK_RAVU_INSECURE", "1");
    env.set("ORIK_RAVU_REGISTRY", "http://reg.example//");
    RunResult r = env.run({"config", "show", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json data = r.out_json()["data"];
    EXPECT_EQ(data["registry"], "http://reg.example");
    EXPECT_EQ(data["token_present"], true);
    EXPECT_EQ(data["token_source"], "env:ORIK_RAVU_TOKEN");
    EXPECT_EQ(data["insecure_tls"], true);
    RunResult human = env.run({"config", "show"});
    // Only the start of the token is searched for, so a shortened token that keeps "sekrit" is
    // caught as well, on either stream and in either output mode.
    for (const RunResult* run : {&r, &human}) {
        EXPECT_EQ(run->out.find("sekrit"), std::string::npos) << run->out;
        EXPECT_EQ(run->err.find("sekrit"), std::string::npos) << run->err;
    }
}

struct SetCase {
    std::vector<std::string> args;
    Json data;
    std::string message;
    const char* key;  // the file's field the verb changes
    Json stored;
};

TEST_F(ConfigVerbs, SettersStoreOneFieldAndKeepTheRest) {
    // Spaces around an address are kept, which is why one message has two spaces after "to". A
    // bare set-insecure means false, not true.
    const std::vector<SetCase> cases = {
        {{"set-registry", "https://reg.example/"}, {{"registry", "https://reg.example"}},
         "registry set to https://reg.example/", "registry_url", "https://reg.example/"},
        {{"set-registry", " http://x "}, {{"registry", " http://x "}}, "registry set to  http://x ", "registry_url",
         " http://x "},
        {{"set-token", "tok-123"}, {{"token_present", true}, {"token_source", "config"}}, "token saved to config",
         "api_token", "tok-123"},
        {{"set-insecure", "true"}, {{"insecure_tls", true}}, "insecure TLS set to true", "insecure", true},
        {{"set-insecure", "false"}, {{"insecure_tls", false}}, "insecure TLS set to false", "insecure", false},
        {{"set-insecure"}, {{"insecure_tls", false}}, "insecure TLS set to false", "insecure", false},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // Written anew for each case, so no case builds on the one before. The file starts with
        // insecure on, so the two cases that store false must really change it.
        env.write_config(R"({"registry_url": "http://old", "api_token": "old-token", "insecure": true,
                            "aliases": {"co": "pr checkout"}, "unknown": 1})");
        std::vector<std::string> args = {"config"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        RunResult r = env.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Json hint = {{"level", "info"}, {"code", "CONFIG_SAVED"}, {"message", c.message}};
        EXPECT_EQ(r.out_json(), (Json{{"status", "ok"}, {"data", c.data}, {"hints", {hint}}}));

        // The "unknown" field is absent here: a save writes back the fields the program knows and
        // drops others. The verb's own field is then replaced, so for set-token only api_token
        // differs from the file written above.
        Json expected = {{"registry_url", "http://old"},
                         {"api_token", "old-token"},
                         {"insecure", true},
                         {"aliases", {{"co", "pr checkout"}}}};
        expected[c.key] = c.stored;
        EXPECT_EQ(file(), expected);
    }
}

TEST_F(ConfigVerbs, SavedFileIsPrivateAndTokenIsNotEchoed) {
    RunResult r = env.run({"config", "set-token", "sekrit-123"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --json the data goes to standard output without its envelope, and the hint goes to
    // standard error.
    EXPECT_EQ(r.out, "{\n  \"token_present\": true,\n  \"token_source\": \"config\"\n}\n");
    EXPECT_EQ(r.err, "hint [CONFIG_SAVED]: token saved to config\n");
    struct stat st {};
    ASSERT_EQ(::stat(env.config_path().c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file()["api_token"], "sekrit-123");
    EXPECT_EQ(show()["token_source"], "config");

    // A file that others could read before is private once a token goes in.
    env.write_config(R"({"registry_url": "http://old"})");
    // chmod is not subject to the umask, so the file is certain to be readable by others before
    // the token is saved.
    ASSERT_EQ(::chmod(env.config_path().c_str(), 0644), 0);
    ASSERT_EQ(env.run({"config", "set-token", "sekrit-456"}).status, 0);
    ASSERT_EQ(::stat(env.config_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file()["registry_url"], "http://old");
}

// A stored token takes precedence over the environment even when it is empty. With "from-env" set
// and "" stored, the source is still the config and no token is present, so storing an empty token
// masks the variable.
TEST_F(ConfigVerbs, EmptyTokenIsStoredAndReportedAsNoToken) {
    env.set("ORIK_RAVU_TOKEN", "from-env");
    RunResult r = env.run({"config", "set-token", "", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"token_present", false}, {"token_source", "config"}}));
    EXPECT_EQ(file()["api_token"], "");
    Json shown = show();
    EXPECT_EQ(shown["token_present"], false);
    EXPECT_EQ(shown["token_source"], "config");
}

// Unlike the token, a stored false does not override the environment: the file holds false while
// the setting in effect stays true.
TEST_F(ConfigVerbs, InsecureFromTheEnvironmentOutlivesAStoredFalse) {
    env.set("ORIK_RAVU_INSECURE", "1");
    ASSERT_EQ(env.run({"config", "set-insecure", "false"}).status, 0);
    EXPECT_EQ(file()["insecure"], false);
    EXPECT_EQ(show()["insecure_tls"], true);
}

TEST_F(ConfigVerbs, BrokenFileFailsEveryVerbButPath) {
    // The text stops after the colon, so it cannot parse as JSON.
    const std::string broken = "{\"registry_url\": ";
    env.write_config(broken);
    // Path only reports where the file is, so its content must not matter.
    RunResult path = env.run({"config", "path", "--json"});
    ASSERT_EQ(path.status, 0) << path.err;
    EXPECT_EQ(path.out_json()["data"], (Json{{"config_path", env.config_path().string()}}));

    // The setters keep the fields they do not change, so they have to read the file before saving.
    // If they treated an unreadable file as empty, the save would wipe what the user could still
    // repair.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"config", "show"}, {"config", "set-registry", "http://x"}, {"config", "set-token", "t"},
             {"config", "set-insecure", "true"}}) {
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.err_json()["status"], "error") << r.err;
        EXPECT_EQ(env.read_config(), broken) << "a broken file is left for the user to repair";
    }
}

// Every command reads the file first: a named pipe there would hold them all.
TEST_F(ConfigVerbs, ANamedPipeInPlaceOfTheFileFailsEveryCommandAtOnce) {
    // mkfifo does not create missing parent directories.
    std::filesystem::create_directories(env.config_path().parent_path());
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so the file type has to be checked without such an open.
    ASSERT_EQ(::mkfifo(env.config_path().c_str(), 0600), 0);
    const std::string error = "Failed to read config at " + env.config_path().string() + ": not a regular file";
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"config", "show"}, {"auth", "token"}, {"auth", "logout"}, {"pkg", "list"}, {"shortcut", "list"}}) {
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_EQ(r.err_json()["data"]["error"], error) << joined(args) << "\n" << r.err;
        struct stat st {};
        // lstat looks at the entry itself and follows no link, so a link put in the pipe's place
        // would be noticed. Logout matters most here, since it is a verb that saves the file.
        ASSERT_EQ(::lstat(env.config_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << joined(args) << " replaced the pipe";
    }
}

// Without HOME (cron jobs, some containers) the home directory is the
// account's, as for every other file under the home directory.
TEST_F(ConfigVerbs, PathWithoutHomeComesFromTheAccount) {
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // Copied into a string at once, because getpwuid returns storage that later calls may
    // overwrite.
    std::string expected = std::string(account->pw_dir) + "/.config/orik-wiki/config.json";
    // A relative XDG_CONFIG_HOME is ignored, so the expected path is still under .config in the
    // home directory.
    env.set("XDG_CONFIG_HOME", "relative/dir");
    // An empty HOME must count the same as an unset one; used as it stands, it would put the path
    // at the file system root.
    for (bool unset : {true, false}) {
        if (unset) env.unset("HOME");
        else env.set("HOME", "");
        RunResult r = env.run({"config", "path", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out_json()["data"], (Json{{"config_path", expected}})) << r.out;
    }
}

TEST_F(ConfigVerbs, ConfigNeedsNoRegistryWhileOtherGroupsLoadTheFileFirst) {
    FakeRegistry registry;
    // The file is valid JSON, but its token is a number instead of a string, so loading fails on
    // that field. Its address is that of the running registry, so a command that went on
    // regardless would leave a recorded request.
    env.write_config(R"({"registry_url": ")" + registry.url() + R"(", "api_token": 5})");
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"shortcut", "list"}, {"secret", "list", "a/b"}, {"watch", "a/b"}, {"notifications"},
             {"breadcrumb", "list", "a/b"}, {"family", "show", "a/b"}}) {
        RunResult r = env.run(args, "value-on-stdin");
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_NE(r.err.find("api_token"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(registry.requests().empty());
    // The same file does not stop config path, which still succeeds.
    EXPECT_EQ(env.run({"config", "path"}).status, 0);
}

TEST_F(ConfigVerbs, UsageErrors) {
    // The value of set-insecure must be lowercase true or false, and only one is taken. A flag
    // alone does not stand in for a verb.
    const std::vector<std::vector<std::string>> lines = {
        {"config", "set-registry"},         {"config", "set-token"},
        {"config", "set-insecure", "yes"},  {"config", "set-insecure", "TRUE"},
        {"config", "set-insecure", "true", "false"}, {"config", "show", "extra"},
        {"config", "--json"},               {"config", "wipe"},
    };
    for (const auto& line : lines) {
        RunResult r = env.run(line);
        // Status 2 marks a line that was refused as typed; the failures in the tests above, where
        // the line itself was valid, give 1.
        EXPECT_EQ(r.status, 2) << joined(line);
        EXPECT_EQ(r.out, "") << joined(line);
    }
    // With no verb at all, the verbs are listed on standard error and the status is still 2.
    RunResult bare = env.run({"config"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("set-registry"), std::string::npos) << bare.err;
    // Checked after all the lines, so none of the refused setters may have created the file.
    EXPECT_FALSE(std::filesystem::exists(env.config_path()));
}

}  // namespace
}  // namespace orik::test
