// auth login: the minted link, its deep link and public address, the
// missing route, and driving a webview tab through the workspace program.
#include <gtest/gtest.h>

#include "support/hint_json.hpp"
#include "support/programs_on_path.hpp"
#include "support/registry_test.hpp"
#include "support/route_case.hpp"
#include "support/workspace_cli_stub.hpp"

namespace orik::test {
namespace {

const std::string SESSION = "/api/auth/browser-session";
// The link already carries a query, so the tests expect the return path to be added with & and not
// with ?.
const std::string MAGIC = "https://wiki.orik.dev/auth/magic?t=abc";

const Json FULL_IDENTITY = hint("warn", "FULL_IDENTITY_SESSION",
                                "this logs a real browser in as your FULL identity: the cookie carries your Tessom "
                                "SSO token (HttpOnly, host-only to the wiki)",
                                "fine for per-identity use; don't build a keep-everything-logged-in loop on it until "
                                "Tessom can mint a wiki-scoped child session");
// The number comes in as text so that a test can use one string both for this message and for the
// dumped JSON value, even for numbers beyond the signed range.
Json single_use(const std::string& seconds) {
    return hint("info", "SINGLE_USE_LINK", "single-use and expires in " + seconds + "s -- mint a fresh one per navigate");
}
// Expected only next to a public_url, which the answer holds when --page is given.
const Json DUAL_VIEW = hint("info", "DUAL_VIEW",
                            "public_url is what a logged-out visitor sees; logged_in_url is the same page as you",
                            "open them in two surfaces and diff -- no second browser profile needed (e.g. private "
                            "README, org-only files)");

class AuthLogin : public RegistryTest {
protected:
    // Loops call this again for each case and rely on the latest reply for the route being the one
    // that is served.
    void answer(const Json& body, int status = 200) { registry.on("POST", SESSION, Reply::json(status, body)); }
    // For runs that should succeed: it puts the verb in front of the options, adds --json and
    // returns the parsed stdout. Tests of a failing login call env.run themselves, because a
    // non-zero status is reported here as a test failure.
    Json login(std::vector<std::string> args) {
        args.insert(args.begin(), {"auth", "login"});
        args.push_back("--json");
        RunResult r = env.run(args);
        EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
        return r.out_json();
    }
};

TEST_F(AuthLogin, OptionsAndAnswerMakeTheLink) {
    struct Case {
        std::vector<std::string> args;
        std::string link;
        // Empty when the answer must have no public_url at all.
        std::optional<std::string> public_path;  // after the base URL
    };
    // The return path gets one leading slash and is then percent-encoded, slashes included:
    // `orik/my page` becomes `/orik/my page` and then `%2Forik%2Fmy%20page`. A full address is cut
    // down to its path, query and fragment, an empty value means the root, and --page wins over
    // --next. --tab changes nothing without --open.
    const std::vector<Case> cases = {
        {{}, MAGIC, std::nullopt},
        {{"--tab", "Elsewhere"}, MAGIC, std::nullopt},
        {{"--next", "/orik/my-page"}, MAGIC + "&next=%2Forik%2Fmy-page", std::nullopt},
        {{"--next", "orik/my page"}, MAGIC + "&next=%2Forik%2Fmy%20page", std::nullopt},
        {{"--next", ""}, MAGIC + "&next=%2F", std::nullopt},
        {{"--next", "https://wiki.orik.dev/a/b?c=1#d"}, MAGIC + "&next=%2Fa%2Fb%3Fc%3D1%23d", std::nullopt},
        // An address inside the query is part of the path to return to.
        {{"--next", "/p?ref=https://x/y"}, MAGIC + "&next=%2Fp%3Fref%3Dhttps%3A%2F%2Fx%2Fy", std::nullopt},
        {{"--page", "orik/my-page", "--next", "/ignored"}, MAGIC + "&next=%2Forik%2Fmy-page", "/orik/my-page"},
        {{"--page", "//orik/p"}, MAGIC + "&next=%2Forik%2Fp", "/orik/p"},
    };
    answer({{"url", MAGIC}, {"expires_in", 120}});
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The request count below is per case, so the requests of earlier cases have to go first.
        registry.clear_requests();
        Json data = {{"logged_in_url", c.link}, {"expires_in", 120}, {"single_use", true}};
        // A braced list of two objects becomes a JSON array, and arrays compare in order, so the
        // sequence of the hints is part of the check.
        Json hints = {FULL_IDENTITY, single_use("120")};
        if (c.public_path) {
            // The public address is built on the registry's own base URL, whereas the logged-in
            // link keeps the host that the server put into it.
            data["public_url"] = registry.url() + *c.public_path;
            hints.push_back(DUAL_VIEW);
        }
        EXPECT_EQ(login(c.args), (Json{{"status", "ok"}, {"data", data}, {"hints", hints}}));
        auto requests = registry.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, SESSION);
        // The options shape the link on the client side and are not sent, so the body stays an
        // empty object in all the cases.
        EXPECT_EQ(requests[0].body, "{}");
    }
}

TEST_F(AuthLogin, LifetimeIsAWholeNumberOfSecondsOrSixty) {
    // An absent field (nullopt) and a JSON null (nullptr) are separate cases with the same result.
    // Zero is a valid lifetime and is kept, and the largest unsigned 64-bit number must come
    // through without rounding. Negative numbers, floating-point numbers and text fall back to 60.
    const std::vector<std::pair<std::optional<Json>, std::string>> cases = {
        {std::nullopt, "60"},
        {0, "0"},
        {3600, "3600"},
        {18446744073709551615ull, "18446744073709551615"},
        {-5, "60"},
        {1.5, "60"},
        {60.0, "60"},
        {1e30, "60"},
        {"90", "60"},
        {nullptr, "60"},
    };
    for (const auto& [value, seconds] : cases) {
        SCOPED_TRACE(value ? value->dump() : "absent");
        Json body = {{"url", MAGIC}};
        if (value) body["expires_in"] = *value;
        answer(body);
        Json out = login({});
        // The dumped text is compared because it also shows the number's type: the input 60.0
        // would dump as `60.0`, so `60` proves that the integer default took its place.
        EXPECT_EQ(out["data"]["expires_in"].dump(), seconds);
        // Index 1 relies on the full-identity hint coming first.
        EXPECT_EQ(out["hints"][1], single_use(seconds));
    }
}

TEST_F(AuthLogin, MissingRouteIsUnavailableAndOtherAnswersAreErrors) {
    // A missing route is not a failure of the command: login() still expects status 0, and the
    // envelope's status field carries the news instead.
    const Json unavailable = {
        {"status", "unavailable"},
        {"data", {{"verb", "login"}}},
        {"hints",
         {with_cmd(hint("warn", "ENDPOINT_NOT_YET_AVAILABLE",
                        "browser login needs POST /api/auth/browser-session, which is not live on this registry yet",
                        "set the token directly for now"),
                   "orik-wiki auth token --set <TOKEN>")}}};
    // Two shapes count as a missing route: a 404 with just the plain Not Found error, and a 404
    // with no body.
    for (const Reply& reply : {Reply::json(404, {{"error", "Not Found"}}), Reply::empty(404)}) {
        registry.on("POST", SESSION, reply);
        // Even with --open there is no webview hint, as there is no link to open.
        EXPECT_EQ(login({"--open"}), unavailable);
    }
    // The first case is a 404 too, but it has its own message and a code, so it counts as an
    // answer from the route and is reported as an error.
    const std::vector<std::pair<int, Json>> refused = {
        {404, {{"error", "no session"}, {"code", "NOT_FOUND"}}},
        {401, {{"error", "unauthorized"}}},
        {500, {{"error", "boom"}}},
        // A success without a text link is no link at all.
        {200, {{"url", 5}, {"code", "SESSION_MINTED"}}},
        {201, {{"expires_in", 60}, {"error", "no url"}}},
    };
    for (const auto& [status, body] : refused) {
        SCOPED_TRACE(body.dump());
        answer(body, status);
        RunResult r = env.run({"auth", "login", "--json"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // The server's status and whole body are passed on, also for the 200 and 201 answers that
        // lack a usable link.
        EXPECT_EQ(r.err_json()["data"], (Json{{"http_status", status}, {"response", body}}));
    }
}

TEST_F(AuthLogin, TheTokenGoesOnlyToATrustedHost) {
    env.set("ORIK_RAVU_TOKEN", "sekrit-token-1234");
    answer({{"url", MAGIC}});
    login({});
    // The default test registry does receive the token, which makes the missing header further
    // down meaningful.
    EXPECT_EQ(registry.requests().at(0).header("authorization"), "Bearer sekrit-token-1234");

    // A second registry at another loopback address keeps its own list of requests, so what it was
    // sent can be checked apart from the first one.
    FakeRegistry untrusted("127.0.0.2");
    untrusted.on("POST", SESSION, Reply::json(200, {{"url", MAGIC}}));
    env.use_registry(untrusted.url());
    RunResult r = env.run({"auth", "login", "--json"});
    // Withholding the token does not stop the login: the request goes out without the header, the
    // link is still printed and a warning on stderr says what happened.
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(untrusted.requests().size(), 1u);
    EXPECT_FALSE(untrusted.requests()[0].header("authorization"));
    EXPECT_NE(r.err.find("withholding your auth token"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("sekrit"), std::string::npos);
}

// Adds to the login fixture the hints that --open may end with and the argument lists that the
// stubbed workspace program should record. Those lists leave out the program name itself.
class AuthLoginOpen : public AuthLogin {
protected:
    void SetUp() override {
        AuthLogin::SetUp();
        // The same reply serves all the tests of this fixture; the 30 seconds show up again in the
        // human-form test.
        answer({{"url", MAGIC}, {"expires_in", 30}});
    }
    // The advice of the --open step (the last hint), checking that the link is printed either way.
    Json open_hint(std::vector<std::string> args = {}) {
        args.push_back("--open");
        Json out = login(args);
        EXPECT_EQ(out["status"], "ok");
        EXPECT_EQ(out["data"]["logged_in_url"], MAGIC);
        // Taking the last element works because the --open step adds its hint after those of the
        // login itself.
        return out["hints"].back();
    }
    // The word is `reused` or `created`, depending on whether a tab of that name was found in the
    // list.
    static Json opened(const std::string& word, const std::string& tab) {
        return hint("info", "OPENED_IN_WEBVIEW", word + " tab \"" + tab + "\" and navigated it to the logged-in URL",
                    "embedded webviews are iframe contexts; if the page still shows Login, the wiki session cookie "
                    "(SameSite) does not ride in iframes yet");
    }
    // The suggested command holds the placeholder <logged_in_url> and not the link, which keeps
    // the single-use link out of the advice. The tab name is quoted because it may contain spaces.
    static Json failed(const std::string& why, const std::string& tab = "Ravu") {
        return with_cmd(hint("warn", "WEBVIEW_OPEN_FAILED", "could not drive a webview tab: " + why, "open it by hand"),
                        "orik-cli pellion webview navigate --name \"" + tab + "\" \"<logged_in_url>\"");
    }
    using Calls = std::vector<std::vector<std::string>>;
    // Asking for the tabs comes first in each recorded sequence, since the choice between reusing
    // and creating depends on the answer.
    const std::vector<std::string> TABS = {"pellion", "workspace", "tabs"};
    std::vector<std::string> create(const std::string& panel, const std::string& tab = "Ravu") const {
        return {"pellion", "webview", "open-or-refresh", "--name", tab, "--url", MAGIC, "--panel-id", panel};
    }
    // Expected right after a create and not after a reuse.
    std::vector<std::string> set_proxy(const std::string& tab = "Ravu") const {
        return {"pellion", "webview", "set-proxy", "false", "--name", tab};
    }
};

TEST_F(AuthLoginOpen, ReusesATabOfTheNameOrCreatesOneInTheFirstPane) {
    struct Case {
        const char* name;
        std::string tabs;
        std::vector<std::string> args;
        Json hint;
        Calls calls;
    };
    // Ravu comes last here, so a match has to be found by going through the whole list before a
    // pane is picked for a new tab.
    const std::string with_ravu =
        R"({"tabs":[{"name":"Visual Studio Code","panelId":"vs"},{"name":"Docs","panelId":"p2"},{"name":"Ravu","panelId":"p3"}]})";
    // The editor's tab is listed first but is passed over as a pane, so the new tab goes to p2 and
    // not to vs.
    const std::string without_ravu =
        R"({"tabs":[{"name":"Visual Studio Code","panelId":"vs"},{"name":"Docs","panelId":"p2","x":1},{"name":"B","panelId":"p4"}]})";
    // The skip of the editor's tab applies only to the choice of a pane: asked for by name, that
    // tab is reused like any other. Names match only as text, so the number 5 does not match
    // `--tab 5`, yet its entry still serves as a pane.
    const std::vector<Case> cases = {
        {"reuse", with_ravu, {}, opened("reused", "Ravu"),
         {TABS, {"pellion", "webview", "navigate", "--name", "Ravu", MAGIC}}},
        {"create", without_ravu, {}, opened("created", "Ravu"), {TABS, create("p2"), set_proxy()}},
        {"tab named like the editor is reused", with_ravu, {"--tab", "Visual Studio Code"},
         opened("reused", "Visual Studio Code"),
         {TABS, {"pellion", "webview", "navigate", "--name", "Visual Studio Code", MAGIC}}},
        {"other tab name", with_ravu, {"--tab", "My Tab"}, opened("created", "My Tab"),
         {TABS, create("p2", "My Tab"), set_proxy("My Tab")}},
        {"a tab without a name is a pane", R"({"tabs":[{"panelId":"p9"},{"name":"Docs","panelId":"p2"}]})", {},
         opened("created", "Ravu"), {TABS, create("p9"), set_proxy()}},
        {"a name that is not text never matches", R"({"tabs":[{"name":5,"panelId":"p5"}]})", {"--tab", "5"},
         opened("created", "5"), {TABS, create("p5", "5"), set_proxy("5")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stub made anew inside the loop gives each case its own tab list, and its recorded
        // calls hold that case alone.
        WorkspaceCliStub stub(env, c.tabs);
        EXPECT_EQ(open_hint(c.args), c.hint);
        EXPECT_EQ(stub.calls(), c.calls);
    }
}

TEST_F(AuthLoginOpen, NoPaneOrNoUsableListIsReportedAndNothingIsOpened) {
    struct Case {
        std::string tabs;
        std::string why;
    };
    const std::string no_pane = "no webview pane found to open the tab in";
    // A missing list, a list of the wrong type and a bare array at the top all count as having no
    // tabs. When the first candidate has no textual panelId the search ends there: with A at panel
    // 7 and B at panel p, B is not tried.
    const std::vector<Case> cases = {
        {R"({"tabs":[]})", no_pane},
        {R"({"tabs":[{"name":"Visual Studio Code","panelId":"vs"}]})", no_pane},
        {R"({})", no_pane},
        {R"({"tabs":5})", no_pane},
        {R"([{"name":"Docs","panelId":"p"}])", no_pane},
        // Only the first candidate is looked at.
        {R"({"tabs":[{"name":"A","panelId":7},{"name":"B","panelId":"p"}]})", no_pane},
        {R"({"tabs":[{"name":"A"},{"name":"B","panelId":"p"}]})", no_pane},
        {R"({"tabs":[5,{"name":"B","panelId":"p"}]})", no_pane},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tabs);
        WorkspaceCliStub stub(env, c.tabs);
        EXPECT_EQ(open_hint(), failed(c.why));
        // The list was asked for once and no call to open anything followed.
        EXPECT_EQ(stub.calls(), (Calls{TABS}));
    }

    // Text that is not JSON gets its own message, unlike valid JSON without tabs. What follows the
    // colon is left out of the check.
    WorkspaceCliStub garbled(env, "tabs: Ravu, Docs");
    std::string message = open_hint()["message"];
    EXPECT_EQ(message.rfind("could not drive a webview tab: tabs list unparseable: ", 0), 0u) << message;
}

TEST_F(AuthLoginOpen, FailuresOfTheProgramBecomeAdviceAndTheLinkIsStillPrinted) {
    const std::string tabs = R"({"tabs":[{"name":"Docs","panelId":"p2"}]})";
    const std::string ravu = R"({"tabs":[{"name":"Ravu","panelId":"p2"}]})";
    // The reason repeats the whole command line that failed, so the expected text must list the
    // arguments in the same order as create().
    const std::string create_line =
        "orik-cli pellion webview open-or-refresh --name Ravu --url " + MAGIC + " --panel-id p2 failed: ";
    struct Case {
        const char* name;
        // The field call picks the subcommand that fails, and status is its exit status as text,
        // or `signal` for a process that is killed.
        std::string tabs, call, stderr_text, status;
        std::string why;
    };
    // White space is trimmed at both ends of stderr, the Unicode kinds included. Bytes that are
    // not UTF-8 are replaced one by one: FF, FE and the cut-off C3 give three U+FFFD. With nothing
    // on stderr the message just ends after `failed: `. The navigate case needs the list with a
    // Ravu tab, because otherwise that call is not made.
    const std::vector<Case> cases = {
        {"padded stderr", tabs, "open-or-refresh", "  \n\tpanel is gone \n\n", "3", create_line + "panel is gone"},
        {"invalid UTF-8", tabs, "tabs", " bad \xFF\xFE bytes\xC3", "1",
         "orik-cli pellion workspace tabs failed: bad \uFFFD\uFFFD bytes\uFFFD"},
        {"killed by a signal", ravu, "navigate", "", "signal",
         "orik-cli pellion webview navigate --name Ravu " + MAGIC + " failed: "},
        {"non-breaking spaces trimmed", tabs, "open-or-refresh", "\u00A0\u3000oops\u2028", "2", create_line + "oops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceCliStub stub(env, c.tabs);
        stub.fail(c.call, c.stderr_text, c.status);
        EXPECT_EQ(open_hint(), failed(c.why));
    }
}

TEST_F(AuthLoginOpen, AHugeErrorOutputDoesNotStallTheCommand) {
    WorkspaceCliStub stub(env, R"({"tabs":[]})");
    // 200 * 1024 is 204800 bytes, more than a pipe holds by default on Linux. A parent that waited
    // for the exit before reading stderr would hang here, with the child blocked on its write.
    stub.fail("tabs", "start ", "1", 200 * 1024);
    std::string message = open_hint()["message"];
    EXPECT_EQ(message.rfind("could not drive a webview tab: orik-cli pellion workspace tabs failed: start x", 0), 0u);
    // The exact length shows that the long output is passed on whole and not cut.
    EXPECT_EQ(message.size(), std::string("could not drive a webview tab: orik-cli pellion workspace tabs failed: start ")
                                      .size() + 200 * 1024);
}

TEST_F(AuthLoginOpen, ASetProxyFailureDoesNotUndoTheNewTab) {
    WorkspaceCliStub stub(env, R"({"tabs":[{"name":"Docs","panelId":"p2"}]})");
    stub.fail("set-proxy", "no proxy here", "1");
    // The tab already exists when set-proxy runs, so its failure is not mentioned and the hint
    // still reports success. The recorded calls below prove that the step was attempted.
    EXPECT_EQ(open_hint(), opened("created", "Ravu"));
    EXPECT_EQ(stub.calls(), (Calls{TABS, create("p2"), set_proxy()}));
}

TEST_F(AuthLoginOpen, AProgramThatCannotBeStartedIsNotRunnable) {
    // Run before the loop because its result decides whether the process-limit case can be tried
    // at all.
    const bool limits_hold = run_as_a_user_of_its_own(env, {env.home()});
    for (Unstartable how : kEveryWayToFail) {
        SCOPED_TRACE(described(how));
        // Where the limit does not hold, the program would start after all, so that case is passed
        // over and the others still run.
        if (how == Unstartable::process_limit && !limits_hold) continue;
        // Each case sets up the program directory again, so one way of failing does not carry over
        // to the next.
        ProgramsOnPath programs(env, env.home() / "programs", {"orik-cli"});
        programs.unstartable("orik-cli", how);
        EXPECT_EQ(open_hint(), failed("orik-cli not runnable: " + start_error(how)));
    }
}

TEST_F(AuthLoginOpen, HumanFormShowsTheLinkOnceAndTheAdviceAfterIt) {
    // With no tabs the open step fails, which brings out a hint that has all its parts: message,
    // advice and command.
    WorkspaceCliStub stub(env, R"({"tabs":[]})");
    RunResult r = env.run({"auth", "login", "--open"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"logged_in_url\": \"" + MAGIC + "\",\n  \"expires_in\": 30,\n  \"single_use\": true\n}\n");
    EXPECT_EQ(r.err.find(MAGIC), std::string::npos) << "the link is printed once, as data";
    // In the human form the advice follows an arrow and the command follows a dollar sign. The
    // text is searched for and not compared whole, since stderr also carries the hints of the
    // login itself.
    EXPECT_NE(r.err.find("warning [WEBVIEW_OPEN_FAILED]: could not drive a webview tab: no webview pane found to open "
                         "the tab in\n  -> open it by hand\n  $ orik-cli pellion webview navigate --name \"Ravu\" "
                         "\"<logged_in_url>\"\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace orik::test
