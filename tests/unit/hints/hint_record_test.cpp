// The hint record: its JSON form (key order, absent options left out) and
// its text form.
#include <gtest/gtest.h>

#include "hints/hint.hpp"

namespace orik {
namespace {

TEST(HintRecord, JsonAndTextForms) {
    struct Case {
        std::string name;
        Hint hint;
        std::string json;  // compact
        std::string text;
    };
    const std::vector<Case> cases = {
        {"infoAlone", Hint::info("NEXT", "do it"), R"({"level":"info","code":"NEXT","message":"do it"})",
         "hint [NEXT]: do it"},
        {"warnWithActionAndCommand", Hint::warn("W", "m").with_cmd("orik-wiki x").with_action("act"),
         R"({"level":"warn","code":"W","message":"m","action":"act","cmd":"orik-wiki x"})",
         "warning [W]: m\n  -> act\n  $ orik-wiki x"},
        {"errorWithDataOnly", Hint::error("E", "m").with_data(Json{{"n", 1}}),
         R"({"level":"error","code":"E","message":"m","data":{"n":1}})", "error [E]: m"},
        {"nullDataIsWritten", Hint(HintLevel::info, "N", "m").with_data(nullptr),
         R"({"level":"info","code":"N","message":"m","data":null})", "hint [N]: m"},
        {"laterCommandReplacesEarlier", Hint::info("C", "m").with_cmd("first").with_cmd("second"),
         R"({"level":"info","code":"C","message":"m","cmd":"second"})", "hint [C]: m\n  $ second"},
        {"emptyMessage", Hint::warn("EMPTY", ""), R"({"level":"warn","code":"EMPTY","message":""})",
         "warning [EMPTY]: "},
        // Registry text that would retitle the window or clear the screen is
        // kept as it came in JSON and shown escaped on the terminal.
        {"controlCharactersInRegistryText",
         Hint::warn("W\x07", "title\x1b]0;x\x07 cls\x1b[2J\tline\nnext")
             .with_action("del\x7f")
             .with_cmd("csi\xc2\x9b" "31m \xc2\xa0\xc3\xa9"),
         "{\"level\":\"warn\",\"code\":\"W\\u0007\",\"message\":\"title\\u001b]0;x\\u0007 "
         "cls\\u001b[2J\\tline\\nnext\",\"action\":\"del\x7f\",\"cmd\":\"csi\xc2\x9b" "31m \xc2\xa0\xc3\xa9\"}",
         "warning [W\\x07]: title\\x1b]0;x\\x07 cls\\x1b[2J\tline\\x0anext\n  -> del\\x7f\n  $ csi\\x9b" "31m \xc2\xa0\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hint.to_json().dump(), c.json) << c.name;
        EXPECT_EQ(c.hint.render_human(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace orik
