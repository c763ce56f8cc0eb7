// The once-a-day usage report, seen from outside: what reaches the registry,
// what the stamp file holds, and that a slow registry never holds a command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "support/child_process.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"

namespace orik::test {
namespace {

// Runs the command-line program as a child process against a fake registry, then judges each run
// by the requests the registry recorded and by the text of the stamp file beside the
// configuration. UsageReport prepares an environment in which a report is due; a test adds routes,
// and sometimes a stamp, before the run, then compares reports() and stamp() with what it expects.
// HungReport swaps the report endpoint for one that waits on a gate, so that a test can see
// whether the command ended before its report was answered.
constexpr const char* REPORT_BODY = R"({"owner":"orik","page_slug":"orik-wiki-cli","event_type":"invoke"})";

// The day number in UTC: whole seconds since 1970 divided by 86400, the remainder dropped.
// 1700000000 seconds give day 19675.
std::uint64_t today() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()) / 86400;
}

// `from` must not be empty: find would match at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class UsageReport : public RegistryTest {
protected:
    // A report needs a token and no opt-out, so both are settled here, after the base class has
    // prepared the environment. Tests of the silent cases take one of them away again.
    void SetUp() override {
        RegistryTest::SetUp();
        env.unset("ORIK_RAVU_NO_TELEMETRY");
        env.set("ORIK_RAVU_TOKEN", "tok-1");
    }
    // Kept apart from serve() for tests that must not have the ordinary report endpoint:
    // HungReport installs its own, and the test without a token expects no report at all.
    void serve_health() { registry.on("GET", "/health", Reply::json(200, {{"ok", true}})); }
    // The command the tests run and the report endpoint.
    void serve() {
        serve_health();
        registry.on("POST", "/api/telemetry", Reply::empty(204));
    }

    std::filesystem::path stamp_path() const { return env.config_path().parent_path() / "telemetry-stamp.json"; }
    bool stamp_exists() const { return std::filesystem::exists(stamp_path()); }
    // A file that is missing reads as "", the same as an empty one; tests that must tell the two
    // apart ask stamp_exists().
    std::string stamp() const {
        std::ifstream in(stamp_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The directory may not be there before the program's first run, so it is made first. The
    // stream is a temporary: it closes at the end of its statement, and the text is in the file
    // before the program starts.
    void write_stamp(const std::string& text) const {
        std::filesystem::create_directories(stamp_path().parent_path());
        std::ofstream(stamp_path(), std::ios::binary) << text;
    }
    // Counts what the fixture's own registry has received since the last clear_requests(); a test
    // that adds a second registry has to count that one itself.
    std::size_t reports() const { return registry.requests_to("POST", "/api/telemetry").size(); }
    // `{"<registry>":<today>}`, the stamp after one report.
    std::string stamp_for(const std::string& url) const {
        return "{\"" + url + "\":" + std::to_string(today()) + "}";
    }
};

TEST_F(UsageReport, OneReportPerDayWithTheClientHeaders) {
    serve();
    RunResult r = env.run({"health", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"ok", true}}));
    // The report leaves no trace in what the user sees, on either stream.
    EXPECT_EQ(r.err, "");

    auto sent = registry.requests_to("POST", "/api/telemetry");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, REPORT_BODY);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // The version is spelled out here, so this line has to change together with the program's
    // version.
    EXPECT_EQ(sent[0].header("User-Agent"), "orik-wiki-cli/1.0.82");
    EXPECT_EQ(sent[0].header("X-Orik-Platform"), "linux-x64");
    EXPECT_EQ(stamp(), stamp_for(registry.url()));

    // The same day, the same registry: nothing sent, the stamp left alone.
    ASSERT_EQ(env.run({"health"}).status, 0);
    // A different verb, to show that the day is used up for the registry and not for each command.
    ASSERT_EQ(env.run({"skills", "list"}).status, 0);
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(stamp(), stamp_for(registry.url()));
}

TEST_F(UsageReport, EachRegistryIsStampedOnItsOwn) {
    serve();
    ASSERT_EQ(env.run({"health"}).status, 0);
    // The second registry has no report route of its own; only the arrival of the request and the
    // stamp are checked.
    FakeRegistry other;
    other.on("GET", "/health", Reply::json(200, Json::object()));
    env.use_registry(other.url() + "/");  // recorded without the trailing "/"
    ASSERT_EQ(env.run({"health"}).status, 0);

    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(other.requests_to("POST", "/api/telemetry").size(), 1u);
    std::string day = std::to_string(today());
    // The entry of the first registry stays in front and the new one is added after it, both in
    // one object.
    EXPECT_EQ(stamp(), "{\"" + registry.url() + "\":" + day + ",\"" + other.url() + "\":" + day + "}");
}

TEST_F(UsageReport, StampsThatDoNotSayTodayAreReplaced) {
    serve();
    struct Case {
        const char* before;  // REG stands for the registry, TODAY for the day number
        const char* after;
    };
    // Only a whole number equal to today counts as reported: a fraction, a quoted number and even
    // TODAY.0 lead to a new report. Text that is not a JSON object is replaced as a whole.
    const Case cases[] = {
        {"{\"REG\":20000.5}", "{\"REG\":TODAY}"},
        {"{\"REG\":\"TODAY\"}", "{\"REG\":TODAY}"},
        {"{\"REG\":TODAY.0}", "{\"REG\":TODAY}"},
        {"{\"REG\":-1}", "{\"REG\":TODAY}"},
        {"[1,2]", "{\"REG\":TODAY}"},
        {"not json", "{\"REG\":TODAY}"},
        {"", "{\"REG\":TODAY}"},
        // An older day is replaced where it stands; other registries keep their place.
        {"{\"https://a.example\":3,\"REG\":1,\"https://b.example\":null}",
         "{\"https://a.example\":3,\"REG\":TODAY,\"https://b.example\":null}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        auto fill = [&](const std::string& text) {
            return replace_all(replace_all(text, "REG", registry.url()), "TODAY", std::to_string(today()));
        };
        // All cases share one registry, so the count has to start from zero for `reports() == 1`
        // to speak of this case alone.
        registry.clear_requests();
        write_stamp(fill(c.before));
        ASSERT_EQ(env.run({"health"}).status, 0);
        EXPECT_EQ(reports(), 1u);
        EXPECT_EQ(stamp(), fill(c.after));
    }
}

// In a configuration directory another user may write in, the stamp they
// link to a file of the victim's is neither read nor written through: what
// that file holds never reaches the stamp, which replaces the link.
TEST_F(UsageReport, AStampLinkAnotherUserLaidIsNeitherReadNorWrittenThrough) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    serve();
    // Has to come before the link is laid, since the other user needs write access to the
    // directory for that.
    env.share_config_dir();
    const fs::path victims = env.home() / "victims.json";
    const std::string secret = R"({"secret":"the victim's"})";
    std::ofstream(victims) << secret;
    fs::permissions(victims, fs::perms::owner_read | fs::perms::owner_write);
    ChildOutcome laid = link_as_other_user(victims, stamp_path());
    // Without the link in place the checks below would pass and prove nothing.
    ASSERT_EQ(laid.exit_code, 0) << laid.err;

    ASSERT_EQ(env.run({"health"}).status, 0);
    EXPECT_EQ(reports(), 1u);
    // symlink_status looks at the link itself; status would follow it and describe the target.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(stamp_path())));
    EXPECT_EQ(stamp(), stamp_for(registry.url()));
    std::ifstream in(victims);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), secret);
}

TEST_F(UsageReport, OptingOut) {
    serve();
    struct Case {
        std::vector<std::pair<const char*, const char*>> vars;
        bool reported;
    };
    // The values that opt out here are "1", "true" and "yes", in lower case; "TRUE", "Yes", "on",
    // "0" and the empty value leave the report on.
    const Case cases[] = {
        {{{"ORIK_RAVU_NO_TELEMETRY", "1"}}, false},
        {{{"ORIK_RAVU_NO_TELEMETRY", "true"}}, false},
        {{{"DO_NOT_TRACK", "yes"}}, false},
        // A value that does not opt out does not stop the second variable.
        {{{"ORIK_RAVU_NO_TELEMETRY", "0"}, {"DO_NOT_TRACK", "true"}}, false},
        {{{"ORIK_RAVU_NO_TELEMETRY", "TRUE"}}, true},
        {{{"DO_NOT_TRACK", "Yes"}}, true},
        {{{"ORIK_RAVU_NO_TELEMETRY", "on"}, {"DO_NOT_TRACK", "0"}}, true},
        {{{"ORIK_RAVU_NO_TELEMETRY", ""}}, true},
    };
    for (const Case& c : cases) {
        std::string label;
        for (auto& [name, value] : c.vars) label += std::string(name) + "=" + value + " ";
        SCOPED_TRACE(label);
        // Each case gets an environment without a stamp. In a shared one, the first case that
        // reports would use up the day and the later ones would count 0.
        CliEnv local;
        local.use_registry(registry.url());
        local.set("ORIK_RAVU_TOKEN", "tok-1");
        local.unset("ORIK_RAVU_NO_TELEMETRY");
        for (auto& [name, value] : c.vars) local.set(name, value);
        registry.clear_requests();
        ASSERT_EQ(local.run({"health"}).status, 0);
        EXPECT_EQ(reports(), c.reported ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(local.config_path().parent_path() / "telemetry-stamp.json"), c.reported);
    }
}

TEST_F(UsageReport, NothingWithoutATokenOrASuccessfulParse) {
    serve_health();
    env.unset("ORIK_RAVU_TOKEN");
    ASSERT_EQ(env.run({"health"}).status, 0);
    EXPECT_EQ(reports(), 0u);
    EXPECT_FALSE(stamp_exists());

    // A configuration that cannot be read ends the report, not the command.
    env.set("ORIK_RAVU_TOKEN", "tok-1");
    // The token is back, so the unreadable configuration is the one thing left that can stop the
    // report.
    env.write_config("{ not json");
    ASSERT_EQ(env.run({"skills", "list"}).status, 0);
    EXPECT_EQ(reports(), 0u);
    EXPECT_FALSE(stamp_exists());
    // Removed so that the next runs are silent because of their arguments and not because of the
    // broken file.
    std::filesystem::remove(env.config_path());

    env.set("ORIK_RAVU_TOKEN", "tok-1");
    EXPECT_EQ(env.run({"health", "--no-such-flag"}).status, 2);
    EXPECT_EQ(env.run({"--version"}).status, 0);
    EXPECT_EQ(reports(), 0u);
    EXPECT_FALSE(stamp_exists());
}

TEST_F(UsageReport, AnUntrustedRegistryGetsTheReportWithoutTheToken) {
    FakeRegistry untrusted("127.0.0.2");
    untrusted.on("POST", "/api/telemetry", Reply::empty(204));
    env.use_registry(untrusted.url());
    ASSERT_EQ(env.run({"skills", "list"}).status, 0);

    auto sent = untrusted.requests_to("POST", "/api/telemetry");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, REPORT_BODY);
    // nullopt means that the header is absent, not that it is empty.
    EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(stamp(), stamp_for(untrusted.url()));
}

// A telemetry endpoint that takes the request and answers only when told to.
class HungReport : public UsageReport {
protected:
    // Owned by the handler too: the registry's handler thread may still be
    // waking up after this fixture is torn down, until the registry stops.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        // Both flags are read and written under the mutex, as the handler runs on the registry's
        // thread and the test on its own.
        bool released = false;
        bool answered = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

    void SetUp() override {
        UsageReport::SetUp();
        // The handler captures a copy of the shared pointer and not `this`, so it touches nothing
        // of the fixture.
        registry.on("POST", "/api/telemetry", [gate = gate](const RecordedRequest&) {
            std::unique_lock lock(gate->mutex);
            // The predicate covers early wake-ups and a release that came before the wait. The 30
            // seconds bound the wait if no release comes; `answered` is then set all the same.
            gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->released; });
            gate->answered = true;
            return Reply::empty(204);
        });
    }
    void TearDown() override {
        // Comes first, so that a handler still waiting can finish while the base class tears down.
        release();
        UsageReport::TearDown();
    }
    // The flag is set under the mutex, so a handler that has just tested it and is about to sleep
    // cannot miss the notification.
    void release() {
        {
            std::lock_guard lock(gate->mutex);
            gate->released = true;
        }
        gate->cv.notify_all();
    }
    // False after a run means that the command ended while the handler was still waiting at the
    // gate.
    bool was_answered() {
        std::lock_guard lock(gate->mutex);
        return gate->answered;
    }
};

TEST_F(HungReport, CommandEndsWithoutTheAnswerAndTheDayStillCounts) {
    serve_health();
    RunResult r = env.run({"health", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out_json()["data"], (Json{{"ok", true}}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(reports(), 1u);
    EXPECT_FALSE(was_answered());
    // The stamp does not depend on the answer; otherwise a slow registry would be asked again by
    // each command of the day.
    EXPECT_EQ(stamp(), stamp_for(registry.url()));

    // Not tried again on the same day.
    ASSERT_EQ(env.run({"health"}).status, 0);
    EXPECT_EQ(reports(), 1u);
}

TEST_F(HungReport, FailingCommandStillPrintsItsError) {
    // The method is refused by the verb, not by the parser: exit status 1, not 2. The line
    // therefore parsed, and the report is due although the command fails.
    RunResult r = env.run({"api", "-X", "B@D", "/api/x", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    Json e = r.err_json();
    EXPECT_EQ(e["status"], "error");
    EXPECT_NE(e["data"]["error"].get<std::string>().find("invalid HTTP method"), std::string::npos) << r.err;
    EXPECT_EQ(reports(), 1u);
    EXPECT_FALSE(was_answered());
    EXPECT_EQ(stamp(), stamp_for(registry.url()));
}

}  // namespace
}  // namespace orik::test
