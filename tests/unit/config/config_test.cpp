/*
 * Pins down how configuration values are resolved, parsed, serialised and stored. The resolution
 * tests replace the relevant environment variables for a scope, so results do not depend on the
 * shell that runs them. The token test also redirects the key file path into a temporary directory
 * and sets it again at its end. Parsing is tested on strings alone, while the last test goes
 * through the real file location under XDG_CONFIG_HOME.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "config.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

// The test support's ScopedEnv, set from a table of variables (nullopt
// unsets one).
class EnvVars : public test::ScopedEnv {
public:
    explicit EnvVars(const std::map<std::string, std::optional<std::string>>& vars) {
        for (const auto& [name, value] : vars) set(name, value);
    }
};

// A variable exported in the developer's shell could decide a case that means to leave it unset,
// so the baseline unsets all five.
const std::map<std::string, std::optional<std::string>> kClean = {
    {"ORIK_RAVU_REGISTRY", std::nullopt}, {"ORIKPKG_REGISTRY", std::nullopt}, {"ORIK_RAVU_TOKEN", std::nullopt},
    {"ORIKPKG_TOKEN", std::nullopt},      {"ORIK_RAVU_INSECURE", std::nullopt}};

// Entries in extra win over the baseline, so a case lists just the variables it sets.
std::map<std::string, std::optional<std::string>> with(std::map<std::string, std::optional<std::string>> extra) {
    auto all = kClean;
    for (auto& [k, v] : extra) all[k] = v;
    return all;
}

TEST(Config, TokenResolutionFollowsPresenceNotEmptiness) {
    test::TempDir dir;
    // The path is set outside Config and applies to each Config made below, until the call at the
    // end of the test.
    set_container_key_file((dir / "api-key").string());
    struct Case {
        const char* name;
        std::optional<std::string> file_token;
        std::map<std::string, std::optional<std::string>> env;
        std::optional<std::string> key_file;
        std::optional<std::string> token;
        std::string source;
    };
    // The config comes before ORIK_RAVU_TOKEN, and that before ORIKPKG_TOKEN. The first one
    // present decides even when empty: config "" with the variable set to e gives no token, yet
    // the source is config. The key file differs: its content is trimmed, and a blank one counts
    // as absent, so the source is none.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, {}, std::nullopt, std::nullopt, "none"},
        {"config wins", "c", {{"ORIK_RAVU_TOKEN", "e"}}, std::nullopt, "c", "config"},
        {"empty config hides env", "", {{"ORIK_RAVU_TOKEN", "e"}}, std::nullopt, std::nullopt, "config"},
        {"empty env hides later", std::nullopt, {{"ORIK_RAVU_TOKEN", ""}, {"ORIKPKG_TOKEN", "p"}}, std::nullopt,
         std::nullopt, "env:ORIK_RAVU_TOKEN"},
        {"second variable", std::nullopt, {{"ORIKPKG_TOKEN", "p"}}, std::nullopt, "p", "env:ORIKPKG_TOKEN"},
        {"key file trimmed", std::nullopt, {}, "  k1 \n", "k1", "container:/var/run/orik/api-key"},
        {"blank key file", std::nullopt, {}, " \n", std::nullopt, "none"},
    };
    for (const Case& c : cases) {
        // A key file left by the previous case would supply a token to this one.
        std::filesystem::remove(dir / "api-key");
        if (c.key_file) dir.write("api-key", *c.key_file);
        EnvVars env(with(c.env));
        Config cfg;
        cfg.api_token = c.file_token;
        EXPECT_EQ(cfg.resolved_api_token(), c.token) << c.name;
        // The source label for the key file names the fixed container path, although the file read
        // here lies in the temporary directory.
        EXPECT_EQ(cfg.token_source(), c.source) << c.name;
    }
    // A named pipe in the key file's place is no key, and never a wait.
    std::filesystem::remove(dir / "api-key");
    // Opening a pipe for reading normally blocks until a writer appears, so code that simply
    // opened it would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "api-key").c_str(), 0600), 0);
    EnvVars env(kClean);
    EXPECT_EQ(Config{}.resolved_api_token(), std::nullopt);
    EXPECT_EQ(Config{}.token_source(), "none");
    set_container_key_file("/var/run/orik/api-key");
}

TEST(Config, RegistryAndInsecureResolution) {
    {
        EnvVars env(kClean);
        Config cfg;
        EXPECT_EQ(cfg.registry_base_url(), DEFAULT_REGISTRY_URL);
        EXPECT_FALSE(cfg.resolved_insecure());
        // All trailing slashes go, not just one: three are given and none is left.
        cfg.registry_url = "http://x.test///";
        EXPECT_EQ(cfg.registry_base_url(), "http://x.test");
    }
    {
        EnvVars env(with({{"ORIK_RAVU_REGISTRY", ""}, {"ORIKPKG_REGISTRY", "http://b"}, {"ORIK_RAVU_INSECURE", "TRUE"}}));
        Config cfg;
        EXPECT_EQ(cfg.registry_base_url(), "");
        EXPECT_FALSE(cfg.resolved_insecure());
    }
    {
        // The value 1 wins over an explicit false in the config, the reverse of the token, where
        // the config wins over the environment.
        EnvVars env(with({{"ORIKPKG_REGISTRY", "http://b/"}, {"ORIK_RAVU_INSECURE", "1"}}));
        Config cfg;
        cfg.insecure = false;
        EXPECT_EQ(cfg.registry_base_url(), "http://b");
        EXPECT_TRUE(cfg.resolved_insecure());
    }
}

TEST(Config, ParseAndSerialise) {
    // An unknown member is accepted and dropped, null reads as unset, and an empty token stays
    // present.
    Config c = Config::parse(R"({"extra": [1], "aliases": {"b": "x", "a": "y"}, "insecure": null, "api_token": ""})");
    EXPECT_EQ(c.api_token, "");
    EXPECT_FALSE(c.insecure.has_value());
    // Aliases come out sorted by name, and the unset scalar fields are written as null.
    EXPECT_EQ(Config::serialise(c),
              "{\n  \"registry_url\": null,\n  \"api_token\": \"\",\n  \"insecure\": null,\n  \"aliases\": {\n    \"a\": "
              "\"y\",\n    \"b\": \"x\"\n  }\n}");
    // Unset aliases are left out of the output, while a map that is present but empty is written
    // as {}.
    EXPECT_EQ(Config::serialise(Config::parse(R"({"aliases": null})")),
              "{\n  \"registry_url\": null,\n  \"api_token\": null,\n  \"insecure\": null\n}");
    Config empty_aliases;
    empty_aliases.aliases.emplace();
    EXPECT_NE(Config::serialise(empty_aliases).find("\"aliases\": {}"), std::string::npos);

    // The last row puts its bad number in an unknown member, so dropping such members does not
    // excuse their values from being checked.
    struct Bad { const char* text; const char* message_part; };
    for (const Bad& b : std::vector<Bad>{{R"({"api_token": "a", "api_token": "b"})", "duplicate field `api_token`"},
                                         {R"({"registry_url": 5})", "expected a string"},
                                         {R"({"insecure": "yes"})", "expected a boolean"},
                                         {R"({"aliases": {"a": 1}})", "expected a string"},
                                         {R"({} x)", "parse error"},
                                         {R"({"registry_url": "x", "extra": 1e999})", "number overflow"}}) {
        try {
            Config::parse(b.text);
            ADD_FAILURE() << b.text;
        } catch (const Error& e) {
            EXPECT_NE(e.text().find(b.message_part), std::string::npos) << e.text();
        }
    }
}

TEST(Config, SaveIsPrivateAndLoadRoundTrips) {
    test::TempDir dir;
    // load and save take no path, so this variable is what keeps the test away from the user's own
    // config.
    EnvVars env({{"XDG_CONFIG_HOME", dir.path().string()}});
    EXPECT_FALSE(Config::load().registry_url.has_value()) << "a missing file means defaults";
    Config c;
    c.api_token = "secret";
    c.set_alias("ll", "pkg list");
    Config::save(c);
    auto path = dir / "orik-wiki" / "config.json";
    // The file holds a token, so the mode must be exactly 0600. The mask leaves the nine
    // permission bits for the comparison.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Config back = Config::load();
    EXPECT_EQ(back.api_token, "secret");
    EXPECT_EQ(back.aliases->at("ll"), "pkg list");

    std::filesystem::remove(path);
    // A directory in the file's place makes reading fail for a reason other than absence, which
    // must be reported and not taken as defaults.
    std::filesystem::create_directories(path);
    try {
        Config::load();
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.chain().front(), "Failed to read config at " + path.string());
    }

    std::filesystem::remove(path);
    for (const char* text : {R"({"api_token": )", R"({"extra": -1e999})", R"({"insecure": 1})"}) {
        // The temporary stream truncates the file and closes it at the end of this statement, so
        // load sees the complete new text.
        std::ofstream(path) << text;
        try {
            Config::load();
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.chain().front(), "Failed to parse config at " + path.string()) << text;
        }
    }
}

}  // namespace
}  // namespace orik
