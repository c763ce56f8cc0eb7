// How the printers combine a verb's hints with those derived from the body:
// the first list keeps its order and duplicates, derived hints join only
// with a code the first list lacks.
#include <gtest/gtest.h>

#include "output.hpp"

namespace orik {
namespace {

// Reads the codes back from printed JSON. The overload below does the same for Hint records, and
// both keep order and duplicates, which is what the tests compare.
std::vector<std::string> codes(const Json& hints) {
    std::vector<std::string> out;
    for (const Json& h : hints) out.push_back(h["code"].get<std::string>());
    return out;
}
std::vector<std::string> codes(const Hints& hints) {
    std::vector<std::string> out;
    for (const Hint& h : hints) out.push_back(h.code);
    return out;
}

// The envelope emit prints in JSON mode.
Json emitted(const Json& data, Hints hints) {
    // exchange sets the mode and returns the old one in one step. The flag is shared by the whole
    // process, so it is put back below before other tests run.
    bool was = output::JSON_MODE.exchange(true);
    ::testing::internal::CaptureStdout();
    output::emit(data, std::move(hints));
    std::string out = ::testing::internal::GetCapturedStdout();
    output::JSON_MODE = was;
    // Parsing throws on anything but one complete JSON document, so stray output on the stream
    // fails the test as well.
    return Json::parse(out);
}

// Goes through emit and its printed envelope, so the merge is checked as a consumer sees it.
TEST(EmitMerge, CallerHintsFirstAndDerivedOnlyWithNewCodes) {
    struct Case {
        std::string name;
        Json data;
        Hints caller;
        std::vector<std::string> expected;
    };
    // Three sources in one body: code with hint gives SAVED, and the hints array then adds X, Y
    // and Y.
    const Json body = {{"code", "SAVED"},
                       {"hint", "stored"},
                       {"hints", {{{"code", "X"}, {"message", "derived"}}, {{"code", "Y"}}, {{"code", "Y"}}}}};
    // With X from the caller, the derived list SAVED, X, Y, Y loses its X. Both Y stay, because
    // derived hints are compared with the caller's list and not with each other. "a" and "A" are
    // different codes.
    const std::vector<Case> cases = {
        {"derivedTwinOfACallerCodeIsDropped", body, {Hint::warn("X", "caller's")}, {"X", "SAVED", "Y", "Y"}},
        {"noCallerHintsKeepsEveryDerivedOne", body, {}, {"SAVED", "X", "Y", "Y"}},
        {"callerDuplicatesStay", {{"ok", true}}, {Hint::info("A", "1"), Hint::info("A", "2")}, {"A", "A"}},
        {"codesCompareExactly", {{"hints", {{{"code", "a"}}}}}, {Hint::info("A", "")}, {"A", "a"}},
    };
    for (const Case& c : cases) {
        Json env = emitted(c.data, c.caller);
        EXPECT_EQ(env["status"], "ok") << c.name;
        // The body passes through unchanged; its own hints key stays inside data even though the
        // hints were derived from it.
        EXPECT_EQ(env["data"], c.data) << c.name;
        EXPECT_EQ(codes(env["hints"]), c.expected) << c.name;
    }
    // Codes alone can't tell which X survived, so the message is checked too.
    Json env = emitted(body, {Hint::warn("X", "caller's")});
    EXPECT_EQ(env["hints"][0]["message"], "caller's");
}

TEST(EmitMerge, NoHintsLeavesTheKeyOut) {
    Json env = emitted(nullptr, {});
    // Comparing the whole envelope rules out an empty hints array, while null data must remain as
    // a key.
    EXPECT_EQ(env, (Json{{"status", "ok"}, {"data", nullptr}}));
}

// What print_envelope writes to each stream, in both modes.
TEST(PrintEnvelope, StreamsAndForms) {
    struct Case {
        std::string name;
        bool json;
        std::string status;
        Json data;
        Hints hints;
        // Moves the data to standard error. In human mode the hint lines go there in either case.
        bool to_stderr;
        std::string out, err;
    };
    const Hints one = {Hint::warn("W", "careful").with_action("look")};
    // In JSON mode the hints are part of the envelope and the other stream stays empty. In human
    // mode the status is not printed, null data prints nothing, and hints stay off standard output
    // so that it holds only data.
    const std::vector<Case> cases = {
        {"jsonOkWithoutHints", true, "ok", {{"a", 1}}, {}, false, "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"a\": 1\n  }\n}\n", ""},
        {"jsonNullDataStaysAKey", true, "unavailable", nullptr, one, false,
         "{\n  \"status\": \"unavailable\",\n  \"data\": null,\n  \"hints\": [\n    {\n      \"level\": \"warn\",\n"
         "      \"code\": \"W\",\n      \"message\": \"careful\",\n      \"action\": \"look\"\n    }\n  ]\n}\n",
         ""},
        {"jsonErrorGoesToStandardError", true, "error", {{"e", Json::array()}}, {}, true, "",
         "{\n  \"status\": \"error\",\n  \"data\": {\n    \"e\": []\n  }\n}\n"},
        {"humanNullDataNoHintsPrintsNothing", false, "ok", nullptr, {}, false, "", ""},
        {"humanNullDataPrintsOnlyTheHint", false, "ok", nullptr, one, false, "", "warning [W]: careful\n  -> look\n"},
        {"humanDataThenHintLines", false, "ok", {{"a", {1, 2}}}, one, false, "{\n  \"a\": [\n    1,\n    2\n  ]\n}\n",
         "warning [W]: careful\n  -> look\n"},
        {"humanErrorDataOnStandardError", false, "error", {{"error", "x"}}, {}, true, "", "{\n  \"error\": \"x\"\n}\n"},
    };
    for (const Case& c : cases) {
        bool was = output::JSON_MODE.exchange(c.json);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        output::print_envelope(c.status, c.data, c.hints, c.to_stderr);
        // Both captures end and the mode is restored before the checks, so a failure message is
        // not swallowed by a capture.
        std::string err = ::testing::internal::GetCapturedStderr();
        std::string out = ::testing::internal::GetCapturedStdout();
        output::JSON_MODE = was;
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST(ErrorHintsMerge, ErrorMapFirstThenTheBodysNewCodes) {
    struct Case {
        std::string name;
        std::uint16_t status;
        Json body;
        std::vector<std::string> expected;
    };
    // The first row loses the body's NO_HERO to the table's and keeps both Z. For WEIRD the error
    // map has already taken in the body's hints and reduced A to one, so the merge finds A present
    // and adds neither. On 418 the error map gives nothing, and both B stay.
    const std::vector<Case> cases = {
        {"bodyRepeatsTheTableCode", 404,
         {{"code", "NO_HERO"}, {"hints", {{{"code", "NO_HERO"}, {"message", "server's"}}, {{"code", "Z"}}, {{"code", "Z"}}}}},
         {"NO_HERO", "Z", "Z"}},
        {"bodyRepeatsTheStatusCode", 401,
         {{"hints", {{{"code", "NOT_AUTHENTICATED"}, {"message", "server's"}}, {{"code", "Q"}}}}},
         {"NOT_AUTHENTICATED", "Q"}},
        {"unknownCodeAlreadyCarriesTheBodysHints", 400,
         {{"code", "WEIRD"}, {"error", "e"}, {"hints", {{{"code", "A"}}, {{"code", "A"}}}}},
         {"WEIRD", "A"}},
        {"noErrorMapHints", 418, {{"hints", {{{"code", "B"}}, {{"code", "B"}}}}}, {"B", "B"}},
    };
    for (const Case& c : cases) EXPECT_EQ(codes(output::error_hints(c.status, c.body)), c.expected) << c.name;

    // Shows that the hint kept is the error map's and not the body's "server's" text under the
    // same code.
    Hints hints = output::error_hints(404, cases[0].body);
    EXPECT_EQ(hints[0].message, "no hero is set on this page");
}

}  // namespace
}  // namespace orik
