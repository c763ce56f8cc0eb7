// A configuration file that is another user's link: a container whose HOME
// is uid 1000's bind mount, run as root, or a skeleton copied whole. The
// link is never followed, and never silently: each command that uses the
// configuration says why the defaults stand, doctor reports it, and the
// verbs that save it refuse rather than replace the link.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/hint_json.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/written_file.hpp"
#include "util/whose.hpp"

namespace orik::test {
namespace {

namespace fs = std::filesystem;

const std::string kNotRead = "warning: the configuration is not read: ";

// The error envelope on standard error, after the warning a verb whose
// group builds a registry client first (auth) prints on loading the file.
Json error_envelope(const std::string& err) {
    std::size_t at = err.starts_with("{") ? 0 : err.find("\n{");
    return at == std::string::npos ? Json() : parse_or_discarded(err.substr(at));
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class OthersLinkAtTheConfiguration : public RegistryTest {
protected:
    fs::path mounted;  // where the link leads: the mount owner's own settings
    std::string settings;

    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        settings = dump_pretty(Json{{"registry_url", registry.url()},
                                    {"api_token", "their-token"},
                                    {"aliases", {{"co", "config show"}}}});
        mounted = env.home() / "mounted.json";
        write_file_atomic(mounted, settings);
        fs::create_directories(env.config_path().parent_path());
        fs::create_symlink(mounted, env.config_path());
        // The configuration directory is the mount owner's, as what their
        // home holds is.
        for (const fs::path& p : {mounted, env.config_path(), env.config_path().parent_path()})
            ASSERT_EQ(::lchown(p.c_str(), MOUNT_OWNER, MOUNT_OWNER), 0);
    }

    // The link, whose it is and what to do are all said: a link of theirs in
    // a directory of theirs is theirs to use, and never root's to adopt.
    void expect_link_named(const std::string& text) const {
        const std::string path = env.config_path().string();
        EXPECT_NE(text.find(path + " is a link owned by " + user_name(MOUNT_OWNER) +
                            ", and no link of another user's is followed: run this as that user"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("chown"), std::string::npos) << text;
    }
    void expect_link_untouched() const {
        ASSERT_TRUE(fs::is_symlink(env.config_path()));
        EXPECT_EQ(fs::read_symlink(env.config_path()), mounted);
        EXPECT_EQ(read_file(mounted), settings);
    }
};

TEST_F(OthersLinkAtTheConfiguration, EachCommandUsingItSaysWhyOnce) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool says;
    };
    const std::vector<Case> cases = {
        {{"config", "show", "--json"}, 0, true},
        {{"auth", "token", "--json"}, 0, true},
        {{"alias", "list", "--json"}, 0, true},
        // An alias of the file passed over: the unknown command has a reason.
        {{"co"}, 2, true},
        {{"config", "path", "--json"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        RunResult r = env.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(count_of(r.err, kNotRead), c.says ? 1u : 0u) << r.err;
        if (c.says) expect_link_named(r.err);
        expect_link_untouched();
    }
    RunResult shown = env.run({"config", "show", "--json"});
    EXPECT_EQ(shown.out_json()["data"]["token_source"], "none") << "the link is still not followed";
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(OthersLinkAtTheConfiguration, VerbsThatSaveRefuseAndKeepTheLink) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"auth", "token", "--set", "mine"},
             {"auth", "logout"},
             {"config", "set-token", "mine"},
             {"config", "set-registry", "http://elsewhere.example"},
             {"config", "set-insecure", "true"},
             {"alias", "set", "pv", "page", "view"}}) {
        SCOPED_TRACE(joined(args));
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string error = error_envelope(r.err)["data"]["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with("not saving the configuration: ")) << error;
        expect_link_named(error);
        expect_link_untouched();
        EXPECT_EQ(names_in(env.config_path().parent_path()), std::vector<std::string>{"config.json"});
    }
    EXPECT_TRUE(registry.requests().empty());
}

TEST_F(OthersLinkAtTheConfiguration, DoctorReportsItAmongItsFindings) {
    registry.on("GET", "/health", Reply::json(200, {{"service", "ravu"}}));
    RunResult r = env.run({"doctor", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, kNotRead), 0u) << "said once, as a finding: " << r.err;
    const Json hints = r.out_json()["hints"];
    ASSERT_GE(hints.size(), 2u) << hints;
    EXPECT_EQ(hints[0]["code"], "CONFIG_NOT_READ");
    EXPECT_EQ(hints[0]["level"], "warn");
    expect_link_named(hints[0]["message"].get<std::string>());
    EXPECT_EQ(hints[1]["code"], "NO_TOKEN");
    expect_link_untouched();
}

// A configuration directory linked to a dotfiles checkout that is not made
// yet: the defaults stand with a word on why, and a save says where the
// link leads rather than making anything there.
TEST(ConfigDirectoryLink, ALinkLeadingNowhereSaysItsTargetIsMissing) {
    CliEnv env;
    const fs::path dir = env.config_path().parent_path();
    const fs::path target = env.home() / "dotfiles" / "orik-wiki";
    fs::create_directories(dir.parent_path());
    fs::create_symlink(target, dir);
    const std::string said = dir.string() + " is a link to " + target.string() + ", which does not exist";

    RunResult shown = env.run({"config", "show", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, kNotRead + said + "\n");

    RunResult saved = env.run({"config", "set-token", "mine", "--json"});
    EXPECT_EQ(saved.status, 1);
    EXPECT_EQ(saved.err_json()["data"]["error"], "creating " + dir.string() + ": " + said) << saved.err;
    EXPECT_FALSE(fs::exists(env.home() / "dotfiles"));
    EXPECT_TRUE(fs::is_symlink(dir));
}

}  // namespace
}  // namespace orik::test
