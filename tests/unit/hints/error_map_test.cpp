// The error map: local error texts, registry error answers (special forms,
// unknown codes, status advice, server hint, last resort) and its readers.
#include <gtest/gtest.h>

#include "support/hint_json.hpp"

#include <optional>
#include <string>

#include "hints/error_map.hpp"
#include "util/json_read.hpp"

namespace orik {
namespace {

using test::hint;
using test::to_json;
using test::with_cmd;
using test::with_data;

using hints::error_map::from_error;
using hints::error_map::from_response;
using hints::error_map::string_list;
using read::scalar;



// Expected for each 401 whose body brings no code of its own, and again behind an unknown code's
// own hint on 401. The texts are compared whole, so a reworded message, action or command in the
// error map has to be changed here too.
const Json NOT_AUTHENTICATED = with_cmd(
    hint("error", "NOT_AUTHENTICATED", "the registry rejected the request: no valid token",
         "inside an Orik container the token is read from /var/run/orik/api-key automatically; otherwise set one "
         "explicitly"),
    "orik-wiki auth token --set <TOKEN>");
// Shared by the 403 rows, where only the message varies: the body's error text if it has one, a
// fixed sentence if not.
const std::string FORBIDDEN_ACTION = "check that your token's user owns or can manage the target, or is an org member";
// The message is the body's error text or "the resource was not found". The command keeps <term>
// as it is, because a 404 offers nothing to fill it with.
Json not_found(const std::string& message) {
    return with_cmd(hint("warn", "NOT_FOUND", message, "verify the owner/slug, or search for it"),
                    "orik-wiki discover search -q <term>");
}
// Takes only the status, since the body's text is not shown for these answers: a 500 with the
// error "boom" still gives "registry returned 500; ...".
Json unavailable(int status) {
    return hint("error", "REGISTRY_UNAVAILABLE",
                "registry returned " + std::to_string(status) + "; it may be down or restarting", "retry in a moment");
}
// This is the form for a registry answer, with the advice in the action. from_error folds the same
// advice into its message and sets no action, so the two texts can't share one constant.
const Json RATE_LIMITED = hint("warn", "RATE_LIMITED", "rate limit exceeded", "slow down and retry shortly");
// Here <owner>/<slug> stays literal. Only the retry command gets a real owner filled in.
const std::string AMBIGUOUS_ACTION = "re-run with the owner-qualified form <owner>/<slug>";

// One registry answer and the hints it must give. The order of the fields matters, because the
// tables below fill them by position.
struct ResponseCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within its table.
    std::string name;
    std::uint16_t status;
    Json body;
    // A command template. Each <owner> in it is replaced by the first owner found in the body;
    // nullopt means that the hint gets no command.
    std::optional<std::string> retry;
    Json expected;  // array of hints
};

// Lets a failing parameter be printed by name. Without it GoogleTest would dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const ResponseCase& c) { return os << c.name; }

// Answers without a usable code, where the status decides. In the 409 row with a retry, owners
// holds "ann", 7, {"owner": "bob"} and {"name": "x"}. Texts and objects with an owner text count,
// which gives ann and bob, and ann goes into both places of the template. existing_owners is read
// only if owners is absent: owners as the plain text "ann" still hides existing_owners and leads
// to CONFLICT. With owners [1, 2] no name is left, so there is no command although a retry was
// given.
std::vector<ResponseCase> status_cases() {
    // Statuses 500 to 599 count as unavailable, while 499 and 600 give nothing. The last resort
    // REQUEST_REJECTED needs an error text and appears only if no other hint was made: a 400 with
    // both error and hint gives SERVER_HINT alone. That hint keeps its outer spaces, unlike a hint
    // used as an action in the table below. A body that is an array has no keys to read, so only
    // the status speaks.
    return {
        {"Unauthorized", 401, {{"status", 401}}, std::nullopt, Json::array({NOT_AUTHENTICATED})},
        {"UnauthorizedIgnoresTheErrorText", 401, {{"error", "token expired"}}, std::nullopt,
         Json::array({NOT_AUTHENTICATED})},
        {"ForbiddenWithErrorText", 403, {{"error", "not yours"}}, std::nullopt,
         Json::array({hint("error", "FORBIDDEN", "not yours", FORBIDDEN_ACTION)})},
        {"ForbiddenWithoutErrorText", 403, Json::object(), std::nullopt,
         Json::array({hint("error", "FORBIDDEN", "you do not have permission for this resource", FORBIDDEN_ACTION)})},
        {"NotFoundWithErrorText", 404, {{"error", "no such package"}}, std::nullopt,
         Json::array({not_found("no such package")})},
        {"NotFoundWithoutErrorText", 404, {{"status", 404}}, std::nullopt,
         Json::array({not_found("the resource was not found")})},
        {"AmbiguousBareSlugWithRetry", 409,
         {{"owners", {"ann", 7, {{"owner", "bob"}}, {{"name", "x"}}}}, {"existing_owners", {"zed"}}},
         "orik-wiki pkg install <owner>/tool --pin <owner>",
         Json::array({with_cmd(with_data(hint("error", "AMBIGUOUS_BARE_SLUG",
                                              "the bare slug is owned by multiple owners: ann, bob", AMBIGUOUS_ACTION),
                                         Json{{"owners", {"ann", "bob"}}}),
                               "orik-wiki pkg install ann/tool --pin ann")})},
        {"AmbiguousBareSlugWithoutRetry", 409, {{"existing_owners", {"ann", "bob"}}}, std::nullopt,
         Json::array({with_data(hint("error", "AMBIGUOUS_BARE_SLUG",
                                     "the bare slug is owned by multiple owners: ann, bob", AMBIGUOUS_ACTION),
                                Json{{"owners", {"ann", "bob"}}})})},
        {"AmbiguousBareSlugWithoutNamesHasNoCommand", 409, {{"owners", {1, 2}}}, "orik-wiki x <owner>",
         Json::array({with_data(hint("error", "AMBIGUOUS_BARE_SLUG", "the bare slug is owned by multiple owners: ",
                                     AMBIGUOUS_ACTION),
                                Json{{"owners", Json::array()}})})},
        {"PresentOwnersThatIsNoArrayDecides", 409,
         {{"error", "taken"}, {"owners", "ann"}, {"existing_owners", {"bob"}}}, std::nullopt,
         Json::array({hint("error", "CONFLICT", "taken")})},
        {"ConflictWithoutErrorText", 409, Json::object(), std::nullopt,
         Json::array({hint("error", "CONFLICT", "the request conflicts with current state")})},
        {"PayloadTooLarge", 413, {{"status", 413}}, std::nullopt,
         Json::array({hint("error", "PAYLOAD_TOO_LARGE", "the upload exceeds the server size limit",
                           "attachments cap at 10 MB (images), 25 MB (files), 256 MB (videos); shrink or re-encode the file")})},
        {"RateLimitedIgnoresTheErrorText", 429, {{"error", "slow"}}, std::nullopt, Json::array({RATE_LIMITED})},
        {"ServerErrorRangeLow", 500, {{"error", "boom"}}, std::nullopt, Json::array({unavailable(500)})},
        {"BadGatewayWithRawBody", 502, {{"raw", "<html>"}}, std::nullopt, Json::array({unavailable(502)})},
        {"ServerErrorRangeHigh", 599, Json::object(), std::nullopt, Json::array({unavailable(599)})},
        {"JustBelowServerErrors", 499, {{"status", 499}}, std::nullopt, Json::array()},
        {"JustAboveServerErrors", 600, Json::object(), std::nullopt, Json::array()},
        {"LastResortCarriesTheErrorText", 400, {{"error", "bad input"}}, std::nullopt,
         Json::array({hint("error", "REQUEST_REJECTED", "bad input")})},
        {"ServerHintReplacesTheLastResort", 400, {{"error", "bad input"}, {"hint", "  try --force "}}, std::nullopt,
         Json::array({hint("info", "SERVER_HINT", "  try --force ")})},
        {"ServerHintFollowsTheStatusHint", 404, {{"hint", "check the slug"}}, std::nullopt,
         Json::array({not_found("the resource was not found"), hint("info", "SERVER_HINT", "check the slug")})},
        {"BodyThatIsNoObjectGivesTheStatusHintOnly", 503, Json::array({"error", "code"}), std::nullopt,
         Json::array({unavailable(503)})},
        {"CodeThatIsNoTextIsIgnored", 403, {{"code", 12}, {"error", "nope"}}, std::nullopt,
         Json::array({hint("error", "FORBIDDEN", "nope", FORBIDDEN_ACTION)})},
    };
}

// Answers with a code. A known code such as NO_HERO gives its one hint and ends there, whatever
// the status and the body's hint say. An unknown code becomes a hint of its own, and on 401, 403
// and 429 the status advice follows. On 404 it doesn't, so GONE stands alone.
std::vector<ResponseCase> response_code_cases() {
    // Expected with and without hits. The row with hits also sends the hint "h", which must not
    // replace this fixed advice.
    const std::string secret_action =
        "remove the secret(s) from the files. If it is a genuine false positive: add an `orik-wiki-publish: "
        "allow-secret` comment in the file, or re-publish with --allow-secret";
    // The same for any number of dependents; only the message depends on the count and the
    // version.
    const std::string dependents_action =
        "deprecate this version instead (keeps existing installs resolving), or re-run the delete with --force to "
        "unpublish anyway and break the dependents";
    // Twelve is two more than the message names: p1 to p10 are written out and the rest becomes
    // "(+2 more)". The data still carries all twelve.
    Json twelve = Json::array();
    for (int i = 1; i <= 12; ++i) twelve.push_back("p" + std::to_string(i));
    // Copies the first ten elements, p1 to p10. This is the largest list that is named in full, so
    // no "(+0 more)" may appear.
    Json ten(twelve.begin(), twelve.begin() + 10);
    // One hit for each way a part can fail. A missing name reads as "secret" and a path that is no
    // text as "?", so the third gives "secret at ?:7", its line being accepted as text. Without a
    // usable line (absent, -1 or empty) the form changes from "at path:line" to "in path". All
    // five still count in the total. If hits is no array, the count is 0 and the data holds null.
    Json hits = {{{"name", "AWS key"}, {"path", "src/a.js"}, {"line", 12}},
                 {{"name", "token"}, {"path", "b.env"}},
                 {{"path", 3}, {"line", "7"}},
                 {{"name", "x"}, {"path", "c"}, {"line", -1}},
                 {{"name", "y"}, {"path", "d"}, {"line", ""}}};
    // Sent with two statuses to show what the status adds. On 422 the answer ends after the code's
    // own hint; on 403 the permission advice and then "see the docs" as SERVER_HINT follow.
    Json allowed_body = {{"code", "BAD_COLOR_MODE"},
                         {"error", "mode must be light or dark"},
                         {"data", {{"allowed", {"light", "dark"}}}},
                         {"hint", "see the docs"}};
    // The allowed values win the action over the body's hint. That leaves the hint unused, which
    // is why it can still appear as SERVER_HINT on 403. On 401, TOKEN_REVOKED takes "log in again"
    // as its action, and the text is not repeated.
    Json allowed_generic = hint("error", "BAD_COLOR_MODE", "mode must be light or dark", "use one of: light, dark");
    // The action of an unknown code comes from the first usable source: allowed, accepts, field
    // with expected, field alone, then the trimmed hint. An allowed list of [""] joins to nothing
    // and falls through to accepts; an expected of 5 is no text, so only the field is named. If an
    // element of the body's hints has the code itself, no extra hint is made for it, and of the
    // two OTHER elements only the first stays. The vista-forge command is dropped only when
    // new_page is the boolean true, and other elements keep theirs.
    return {
        {"SecretDetected", 422, {{"code", "SECRET_DETECTED"}, {"error", "blocked"}, {"hint", "h"}, {"data", {{"hits", hits}}}},
         std::nullopt,
         Json::array({with_data(
             hint("error", "SECRET_DETECTED",
                  "publish blocked: 5 secret(s) detected in committed files: AWS key at src/a.js:12; token in b.env; "
                  "secret at ?:7; x in c; y in d",
                  secret_action),
             Json{{"hits", hits}})})},
        {"SecretDetectedWithoutHits", 401, {{"code", "SECRET_DETECTED"}, {"data", {{"hits", "many"}}}}, std::nullopt,
         Json::array({with_data(hint("error", "SECRET_DETECTED",
                                     "publish blocked: 0 secret(s) detected in committed files: ", secret_action),
                                Json{{"hits", nullptr}})})},
        {"HasDependentsBeyondTen", 409,
         {{"code", "HAS_DEPENDENTS"}, {"version", "1.2.0"}, {"dependents", twelve}}, std::nullopt,
         Json::array({with_data(
             hint("error", "HAS_DEPENDENTS",
                  "cannot unpublish@1.2.0: 12 package(s) depend on it -- unpublishing would break them: p1, p2, p3, "
                  "p4, p5, p6, p7, p8, p9, p10 (+2 more)",
                  dependents_action),
             Json{{"dependents", twelve}})})},
        {"HasDependentsExactlyTen", 409, {{"code", "HAS_DEPENDENTS"}, {"dependents", ten}}, std::nullopt,
         Json::array({with_data(
             hint("error", "HAS_DEPENDENTS",
                  "cannot unpublish: 10 package(s) depend on it -- unpublishing would break them: p1, p2, p3, p4, "
                  "p5, p6, p7, p8, p9, p10",
                  dependents_action),
             Json{{"dependents", ten}})})},
        {"KnownCodeStandsAloneEvenOn401", 401, {{"code", "NO_HERO"}, {"error", "x"}, {"hint", "y"}}, std::nullopt,
         Json::array({hint("warn", "NO_HERO", "no hero is set on this page",
                           "set one: page hero <ref> --headline \"...\" --subhead \"...\" --screenshot docs/shot.png")})},
        {"UnknownCodeWithAllowedValuesOn422", 422, allowed_body, std::nullopt, Json::array({allowed_generic})},
        {"UnknownCodeWithAllowedValuesOn403", 403, allowed_body, std::nullopt,
         Json::array({allowed_generic, hint("error", "FORBIDDEN", "mode must be light or dark", FORBIDDEN_ACTION),
                      hint("info", "SERVER_HINT", "see the docs")})},
        {"UnknownCodeWithoutErrorText", 400, {{"code", "WEIRD"}}, std::nullopt,
         Json::array({hint("error", "WEIRD", "the registry rejected the request")})},
        {"AcceptsAfterAllowed", 400, {{"code", "WEIRD"}, {"data", {{"allowed", {""}}, {"accepts", {"a", "b"}}}}},
         std::nullopt,
         Json::array({hint("error", "WEIRD", "the registry rejected the request", "send at least one of: a, b")})},
        {"FieldWithExpected", 400, {{"code", "WEIRD"}, {"data", {{"field", "limit"}, {"expected", "an integer"}}}},
         std::nullopt,
         Json::array({hint("error", "WEIRD", "the registry rejected the request", "limit expects an integer")})},
        {"FieldAlone", 400, {{"code", "WEIRD"}, {"data", {{"field", "limit"}, {"expected", 5}}}}, std::nullopt,
         Json::array({hint("error", "WEIRD", "the registry rejected the request", "check the value of limit")})},
        {"TrimmedHintAsAction", 400, {{"code", "WEIRD"}, {"hint", "\u00a0 use --force\n"}, {"data", {{"field", 1}}}},
         std::nullopt, Json::array({hint("error", "WEIRD", "the registry rejected the request", "use --force")})},
        {"BlankHintGivesNoAction", 400, {{"code", "WEIRD"}, {"hint", " \u3000 "}}, std::nullopt,
         Json::array({hint("error", "WEIRD", "the registry rejected the request")})},
        {"BodyHintsCoverTheCode", 400,
         {{"code", "WEIRD"},
          {"error", "e"},
          {"hints",
           {{{"code", "OTHER"}, {"message", "first"}},
            {{"code", "WEIRD"}, {"message", "own"}, {"level", "warn"}},
            {{"code", "OTHER"}, {"message", "second"}}}}},
         std::nullopt, Json::array({hint("info", "OTHER", "first"), hint("warn", "WEIRD", "own")})},
        {"BareStringElementAndCoveringElement", 400,
         {{"code", "WEIRD"}, {"error", "e"}, {"hints", {"loose", {{"code", "WEIRD"}}}}}, std::nullopt,
         Json::array({hint("info", "SERVER_HINT", ""), hint("info", "WEIRD", "")})},
        {"NewPageDropsTheVistaForgeCommand", 400,
         {{"code", "VISTA_FORGE_REQUIRED"},
          {"data", {{"new_page", true}}},
          {"hints", {{{"code", "VISTA_FORGE_REQUIRED"}, {"message", "pose it"}, {"cmd", "vista-forge pose x"}},
                     {{"code", "KEEP"}, {"cmd", "keep me"}}}}},
         std::nullopt, Json::array({hint("info", "VISTA_FORGE_REQUIRED", "pose it"), with_cmd(hint("info", "KEEP", ""), "keep me")})},
        {"NewPageMustBeTrue", 400,
         {{"code", "VISTA_FORGE_REQUIRED"},
          {"data", {{"new_page", "true"}}},
          {"hints", {{{"code", "VISTA_FORGE_REQUIRED"}, {"message", "pose it"}, {"cmd", "vista-forge pose x"}}}}},
         std::nullopt,
         Json::array({with_cmd(hint("info", "VISTA_FORGE_REQUIRED", "pose it"), "vista-forge pose x")})},
        {"UnknownCodeOn401KeepsTheStatusAdvice", 401, {{"code", "TOKEN_REVOKED"}, {"hint", "log in again"}},
         std::nullopt,
         Json::array({hint("error", "TOKEN_REVOKED", "the registry rejected the request", "log in again"),
                      NOT_AUTHENTICATED})},
        {"UnknownCodeOn429", 429, {{"code", "SLOW_DOWN"}, {"error", "easy"}}, std::nullopt,
         Json::array({hint("error", "SLOW_DOWN", "easy"), RATE_LIMITED})},
        {"UnknownCodeOn404SkipsTheStatusAdvice", 404, {{"code", "GONE"}, {"error", "gone"}, {"hint", "look elsewhere"}},
         std::nullopt, Json::array({hint("error", "GONE", "gone", "look elsewhere")})},
    };
}

// Empty, because the parameter is the only state. Both tables below run through the one test body
// bound to this name.
class FromResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(FromResponse, GivesTheHintsInOrder) {
    const ResponseCase& c = GetParam();
    // Compares the whole array, so an extra, missing or reordered hint fails. In JSON form an
    // absent action, command or data also differs from one that is null or empty.
    EXPECT_EQ(to_json(from_response(c.status, c.body, c.retry)), c.expected);
}

// The row's name replaces the default index in the test name, so inserting a row doesn't rename
// the ones after it.
INSTANTIATE_TEST_SUITE_P(StatusRules, FromResponse, ::testing::ValuesIn(status_cases()),
                         [](const auto& info) { return info.param.name; });
// A prefix of its own keeps these names apart from the status table, so a row name has to be
// unique only within its own table.
INSTANTIATE_TEST_SUITE_P(Codes, FromResponse, ::testing::ValuesIn(response_code_cases()),
                         [](const auto& info) { return info.param.name; });

// from_error has only a text to go by, so each rule searches for a phrase in it and the order of
// the rules matters.
TEST(FromError, FirstMatchingRuleDecides) {
    // The same hint for four causes: a failed DNS lookup, a refused connection, a timeout and a
    // host out of reach.
    const Json network = with_cmd(hint("error", "NETWORK", "could not reach the registry",
                                       "check connectivity and the ORIK_RAVU_REGISTRY value"),
                                  "orik-wiki doctor");
    struct Case {
        std::string text;
        Json expected;
    };
    // The second row holds both "returned 401" and "operation timed out" and must give the 401
    // hint: the registry did answer, so connectivity advice would mislead. "Connect refused" gives
    // nothing although "error trying to connect" matches. A text that fits no rule, the empty one
    // included, gives an empty list and no last resort.
    const std::vector<Case> cases = {
        {"GET /api/x returned 401: bad token",
         Json::array({with_cmd(hint("error", "NOT_AUTHENTICATED", "no valid token for the registry"),
                               "orik-wiki auth token --set <TOKEN>")})},
        {"GET /api/x returned 401: operation timed out",
         Json::array({with_cmd(hint("error", "NOT_AUTHENTICATED", "no valid token for the registry"),
                               "orik-wiki auth token --set <TOKEN>")})},
        {"PUT /api/y returned 429: slow", Json::array({hint("warn", "RATE_LIMITED", "rate limit exceeded; retry shortly")})},
        {"DNS lookup failed", Json::array({network})},
        {"GET http://h/x: error trying to connect: refused", Json::array({network})},
        {"GET http://h/x: operation timed out", Json::array({network})},
        {"could not reach host", Json::array({network})},
        {"Connect refused", Json::array()},
        {"reading config: No such file", Json::array()},
        {"", Json::array()},
    };
    // The text doubles as the label of a failing row, so it has to stay unique.
    for (const Case& c : cases) EXPECT_EQ(to_json(from_error(c.text)), c.expected) << c.text;
}

TEST(Readers, StringListJoinsTheStringElements) {
    // The number and the null are skipped and leave no empty place, so the result is "a, b" and
    // not ", a, , b".
    Json mixed = Json::array({1, "a", nullptr, "b"});
    // An empty join is reported as absent, just like an empty array. The choice of an action
    // relies on this to move on from allowed [""] to accepts.
    Json one_empty = Json::array({""});
    Json empty = Json::array();
    // A lone text is not treated as a list of one.
    Json text = "a";
    EXPECT_EQ(string_list(&mixed), "a, b");
    EXPECT_EQ(string_list(&one_empty), std::nullopt);
    EXPECT_EQ(string_list(&empty), std::nullopt);
    EXPECT_EQ(string_list(&text), std::nullopt);
    // The reader takes a pointer, so a key that was not found can be passed on as null without a
    // check by the caller.
    EXPECT_EQ(string_list(nullptr), std::nullopt);
}

TEST(Readers, ScalarReadsTextAndNumbers) {
    // One key for each JSON type, with the empty text as a case of its own: it is a value and
    // reads as "", not as absent.
    Json obj = {{"s", "x"}, {"i", 3}, {"f", 2.5}, {"neg", -4}, {"b", true}, {"n", nullptr}, {"a", {1}}, {"e", ""}};
    EXPECT_EQ(scalar(&obj, "s"), "x");
    EXPECT_EQ(scalar(&obj, "i"), "3");
    // 2.5 has an exact binary form, so the expected text doesn't depend on rounding.
    EXPECT_EQ(scalar(&obj, "f"), "2.5");
    EXPECT_EQ(scalar(&obj, "neg"), "-4");
    EXPECT_EQ(scalar(&obj, "e"), "");
    // A boolean, a null, an array and a missing key are alike to the caller: none of them yields a
    // text.
    for (const char* key : {"b", "n", "a", "missing"}) EXPECT_EQ(scalar(&obj, key), std::nullopt) << key;
    // The array holds "s" as an element, but only an object has keys, so the lookup finds nothing.
    Json arr = Json::array({"s"});
    EXPECT_EQ(scalar(&arr, "s"), std::nullopt);
    EXPECT_EQ(scalar(nullptr, "s"), std::nullopt);
}

}  // namespace
}  // namespace orik
