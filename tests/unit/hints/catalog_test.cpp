// The hint catalogue: hints a body carries about itself, the success codes
// and the named builders verbs call.
#include <gtest/gtest.h>

#include "support/hint_json.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "hints/catalog.hpp"

namespace orik {
namespace {

using test::hint;
using test::to_json;
using test::with_cmd;
using test::with_data;

namespace catalog = hints::catalog;


// Makes an absent hint JSON null, so that a test can compare "no hint" and a full hint with the
// same EXPECT_EQ.
Json to_json(const std::optional<Hint>& h) { return h ? h->to_json() : Json(); }

// --- success codes -------------------------------------------------------

struct SuccessCase {
    // Becomes part of the test's name, so it must be unique among the cases and hold nothing but
    // letters, digits and underscores.
    std::string name;
    std::string code;
    // Absent and JSON null are different inputs: absent is passed as a null pointer, Json(nullptr)
    // as a pointer to a null value. DISCOVERY_PREVIEW shows the difference, as its hint carries a
    // null `data` for the second and no `data` for the first.
    std::optional<Json> data;
    // The text the response itself brings. Some codes put it in place of their default message,
    // and others ignore it when they can compose a better one from `data`.
    std::optional<std::string> hint_text;
    // The page as "owner/slug". Without it the commands keep the placeholder <owner>/<slug>.
    std::optional<std::string> reference;
    Json expected;  // null: no hint
};

// GoogleTest prints a parameter through this operator when a case fails; without it the report
// would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const SuccessCase& c) { return os << c.name; }

const std::string NOT_MATERIALIZED =
    "published, but the browsable page repo (Files tab) did not build -- the release and install tarball are fine, "
    "but source won't render on the page";
// Shared with the cases for the "hints" array below, so that a code met in either place is held to
// the same wording.
const std::string NOT_MATERIALIZED_ACTION =
    "re-publish to rebuild the page repo; if it keeps failing, tell the wiki maintainers";
const std::string PREVIEW_ACTION = "drop generic triggers that collide; lean into the unique wins where you rank #1";

// Members are picked by type as well as by name. For README_SHADOWED the number under "file" is
// passed over in favour of "edited", and "render_path" wins over "rendered". BREADCRUMBS_AVAILABLE
// takes 0 as a real count and prints it, but "3" and 2.0 are no counts and lead to the wording
// without a number.
std::vector<SuccessCase> success_cases() {
    // DISCOVERY_PREVIEW composes its message when it has both a rank and a result total, here 2
    // and the text "17", and then ignores the hint text; with a rank alone it falls back to that
    // text. HERO_DECLARATION_DANGLING rises from warn to error, and gains a command, for the
    // boolean true under "is_page_hero", not for the text "true". Unknown codes, and known ones in
    // lower case, give no hint.
    return {
        {"ReadmeShadowedDefaults", "README_SHADOWED", std::nullopt, std::nullopt, std::nullopt,
         with_cmd(hint("warn", "README_SHADOWED",
                       "readme.html is what renders on the page, so your README.md change will not be visible",
                       "edit readme.html, or delete it to fall back to README.md"),
                  "orik-wiki repo show <owner>/<slug> readme.html")},
        {"ReadmeShadowedMembers", "README_SHADOWED",
         Json{{"file", 3}, {"edited", "docs/README.md"}, {"render_path", "index.html"}, {"rendered", "x.html"}},
         std::nullopt, "ann/tool",
         with_cmd(hint("warn", "README_SHADOWED",
                       "index.html is what renders on the page, so your docs/README.md change will not be visible",
                       "edit index.html, or delete it to fall back to docs/README.md"),
                  "orik-wiki repo show ann/tool index.html")},
        {"RepoNotMaterializedDefault", "REPO_NOT_MATERIALIZED", std::nullopt, std::nullopt, std::nullopt,
         with_cmd(hint("warn", "REPO_NOT_MATERIALIZED", NOT_MATERIALIZED, NOT_MATERIALIZED_ACTION),
                  "orik-wiki pkg publish")},
        {"RepoNotMaterializedHintText", "REPO_NOT_MATERIALIZED", Json::object(), "git push failed", std::nullopt,
         with_cmd(hint("warn", "REPO_NOT_MATERIALIZED", "git push failed", NOT_MATERIALIZED_ACTION),
                  "orik-wiki pkg publish")},
        {"BreadcrumbsZero", "BREADCRUMBS_AVAILABLE", Json{{"count", 0}}, std::nullopt, std::nullopt,
         with_cmd(hint("info", "BREADCRUMBS_AVAILABLE", "0 approved breadcrumb(s) point to related pages here",
                       "see what others linked here"),
                  "orik-wiki breadcrumb list <owner>/<slug>")},
        {"BreadcrumbsCountAsText", "BREADCRUMBS_AVAILABLE", Json{{"count", "3"}}, std::nullopt, "ann/tool",
         with_cmd(hint("info", "BREADCRUMBS_AVAILABLE", "this page has approved breadcrumbs to related pages",
                       "see what others linked here"),
                  "orik-wiki breadcrumb list ann/tool")},
        {"BreadcrumbsFractionIsNoCount", "BREADCRUMBS_AVAILABLE", Json{{"count", 2.0}}, std::nullopt, "ann/tool",
         with_cmd(hint("info", "BREADCRUMBS_AVAILABLE", "this page has approved breadcrumbs to related pages",
                       "see what others linked here"),
                  "orik-wiki breadcrumb list ann/tool")},
        {"DiscoveryPreviewRanked", "DISCOVERY_PREVIEW", Json{{"your_rank", 2}, {"results_returned", "17"}}, "ignored",
         std::nullopt,
         with_data(hint("info", "DISCOVERY_PREVIEW", "discovery preview: you rank #2 among 17 results for your triggers",
                        PREVIEW_ACTION),
                   Json{{"your_rank", 2}, {"results_returned", "17"}})},
        {"DiscoveryPreviewHintText", "DISCOVERY_PREVIEW", Json{{"your_rank", 2}}, "rank pending", std::nullopt,
         with_data(hint("info", "DISCOVERY_PREVIEW", "rank pending", PREVIEW_ACTION), Json{{"your_rank", 2}})},
        {"DiscoveryPreviewDefault", "DISCOVERY_PREVIEW", Json(nullptr), std::nullopt, std::nullopt,
         with_data(hint("info", "DISCOVERY_PREVIEW", "discovery preview for your triggers", PREVIEW_ACTION), nullptr)},
        {"DiscoveryPreviewWithoutData", "DISCOVERY_PREVIEW", std::nullopt, std::nullopt, std::nullopt,
         hint("info", "DISCOVERY_PREVIEW", "discovery preview for your triggers", PREVIEW_ACTION)},
        {"HeroDanglingWithoutData", "HERO_DECLARATION_DANGLING", std::nullopt, std::nullopt, std::nullopt,
         hint("warn", "HERO_DECLARATION_DANGLING",
              "hero declaration drifted: the manifest points at the declared hero, which ships nowhere. Harmless, but "
              "worth syncing")},
        {"HeroDanglingServing", "HERO_DECLARATION_DANGLING",
         Json{{"declared", "hero.png"}, {"serving", "hero.webp"}, {"is_page_hero", "true"}}, std::nullopt,
         std::nullopt,
         hint("warn", "HERO_DECLARATION_DANGLING",
              "hero declaration drifted: the manifest points at hero.png, which ships nowhere, while the page serves "
              "hero.webp. Harmless, but worth syncing",
              "point hero.path at hero.webp (or drop the stale declaration)")},
        {"HeroDanglingPageHero", "HERO_DECLARATION_DANGLING",
         Json{{"declared", "hero.png"}, {"serving", "hero.webp"}, {"is_page_hero", true}}, std::nullopt, "ann/tool",
         with_cmd(hint("error", "HERO_DECLARATION_DANGLING",
                       "the page's own hero (hero.png) exists in neither the tarball nor the page repo: nothing can "
                       "compose the hero, and the page header is broken until it is restored",
                       "push the hero file back into the page repo, or re-pose it in Vista Forge and apply"),
                  "vista-forge pose ann/tool")},
        {"OtherCode", "SOMETHING_ELSE", Json::object(), "text", std::nullopt, Json()},
        {"CodesAreCaseSensitive", "readme_shadowed", std::nullopt, std::nullopt, std::nullopt, Json()},
    };
}

// An empty fixture: TEST_P needs a class that carries the parameter type, and its name must match
// the one in the instantiation below.
class SuccessCode : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(SuccessCode, GivesTheCataloguesHint) {
    const SuccessCase& c = GetParam();
    // `&*c.data` is the address of the value inside the optional, which lives as long as the
    // parameter does, so the pointer is valid for the whole call.
    EXPECT_EQ(to_json(catalog::from_success_code(c.code, c.data ? &*c.data : nullptr, c.hint_text, c.reference)),
              c.expected);
}

// The last argument names the tests after their cases, which would otherwise be numbered by
// position and change when a case is inserted.
INSTANTIATE_TEST_SUITE_P(Codes, SuccessCode, ::testing::ValuesIn(success_cases()),
                         [](const auto& info) { return info.param.name; });

// --- bodies ------------------------------------------------------------------

struct BodyCase {
    std::string name;
    Json body;
    // An array in every case, empty when the body yields no hints; null, which means "no hint" for
    // a single code, does not occur here.
    Json expected;
};

// As for SuccessCase, it keeps failure reports down to the case's name.
std::ostream& operator<<(std::ostream& os, const BodyCase& c) { return os << c.name; }

// In these literals a brace list made up of pairs that start with a string becomes an object, and
// other lists become arrays. The extra pair of braces around an element is therefore what makes
// "hints" an array of objects; NotAnArray leaves it out on purpose, and BodyNotAnObject calls
// Json::array to force an array around the body.
std::vector<BodyCase> hints_array_cases() {
    // An element without a usable code becomes SERVER_HINT, with the first of "message" and "hint"
    // that is text: {"message": 5, "hint": "h3"} gives "h3". A bare string yields the same code
    // with an empty message. A known code goes through the catalogue, so the element's own level
    // and command are dropped. An unknown code keeps its members, with "warning" turned into
    // "warn" and a level that isn't recognised exactly, such as "WARN", into "info".
    return {
        {"BareString", {{"hints", {"just text"}}}, Json::array({hint("info", "SERVER_HINT", "")})},
        {"NoCodeTakesMessageThenHint",
         {{"hints", {{{"message", "m"}, {"hint", "h"}}, {{"hint", "h2"}}, {{"message", 5}, {"hint", "h3"}}}}},
         Json::array({hint("info", "SERVER_HINT", "m"), hint("info", "SERVER_HINT", "h2"),
                      hint("info", "SERVER_HINT", "h3")})},
        {"KnownCodeIgnoresTheElementsLevelAndCommand",
         {{"hints", {{{"code", "README_SHADOWED"}, {"level", "error"}, {"cmd", "rm -rf"}, {"data", {{"file", "A.md"}}}}}}},
         Json::array({with_cmd(hint("warn", "README_SHADOWED",
                                    "readme.html is what renders on the page, so your A.md change will not be visible",
                                    "edit readme.html, or delete it to fall back to A.md"),
                               "orik-wiki repo show <owner>/<slug> readme.html")})},
        {"KnownCodeGetsTheElementsMessageAsHintText",
         {{"hints", {{{"code", "REPO_NOT_MATERIALIZED"}, {"message", "repo build queued"}}}}},
         Json::array({with_cmd(hint("warn", "REPO_NOT_MATERIALIZED", "repo build queued", NOT_MATERIALIZED_ACTION),
                               "orik-wiki pkg publish")})},
        {"UnknownCodeKeepsItsMembers",
         {{"hints", {{{"code", "X"}, {"message", "m"}, {"level", "warning"}, {"data", nullptr}, {"action", "a"}, {"cmd", "c"}}}}},
         Json::array({with_cmd(with_data(hint("warn", "X", "m", "a"), nullptr), "c")})},
        {"LevelsMatchExactly",
         {{"hints", {{{"code", "A"}, {"level", "WARN"}}, {{"code", "B"}, {"level", "error"}}, {{"code", "C"}, {"level", "warn"}}}}},
         Json::array({hint("info", "A", ""), hint("error", "B", ""), hint("warn", "C", "")})},
        {"ActionAndCommandOnlyAsText", {{"hints", {{{"code", "A"}, {"action", 1}, {"cmd", nullptr}}}}},
         Json::array({hint("info", "A", "")})},
        {"CodeThatIsNoText", {{"hints", {{{"code", 7}, {"message", "m"}}}}}, Json::array({hint("info", "SERVER_HINT", "m")})},
        {"EmptyArray", {{"hints", Json::array()}}, Json::array()},
        {"NotAnArray", {{"hints", {{"code", "A"}}}}, Json::array()},
        {"BodyNotAnObject", Json::array({{{"hints", {"x"}}}}), Json::array()},
    };
}

class HintsArray : public ::testing::TestWithParam<BodyCase> {};

// Elements are neither merged nor skipped: three elements without a code give three hints, in the
// array's order.
TEST_P(HintsArray, GivesOneHintPerElement) {
    EXPECT_EQ(to_json(catalog::from_hints_array(GetParam().body)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Elements, HintsArray, ::testing::ValuesIn(hints_array_cases()),
                         [](const auto& info) { return info.param.name; });

// The body's own code comes first and the "hints" array after it. An unknown code needs hint text
// to become a hint: SAVED with "all good" gives one, SAVED alone gives none. Hint text without a
// code, or with a numeric one, is dropped.
std::vector<BodyCase> success_body_cases() {
    // In KnownCodeUsesTheBodysDataAndHint the same code occurs twice and both hints stay. The
    // body's "preview" and 5 go to the first alone; the array's element has neither, so it gets
    // the default message and no data.
    return {
        {"UnknownCodeWithHintText", {{"code", "SAVED"}, {"hint", "all good"}, {"hints", {{{"code", "X"}}}}},
         Json::array({hint("info", "SAVED", "all good"), hint("info", "X", "")})},
        {"UnknownCodeWithoutHintText", {{"code", "SAVED"}, {"hints", {{{"code", "X"}}}}},
         Json::array({hint("info", "X", "")})},
        {"KnownCodeUsesTheBodysDataAndHint",
         {{"code", "DISCOVERY_PREVIEW"}, {"hint", "preview"}, {"data", 5}, {"hints", {{{"code", "DISCOVERY_PREVIEW"}}}}},
         Json::array({with_data(hint("info", "DISCOVERY_PREVIEW", "preview", PREVIEW_ACTION), 5),
                      hint("info", "DISCOVERY_PREVIEW", "discovery preview for your triggers", PREVIEW_ACTION)})},
        {"HintWithoutCode", {{"hint", "orphan"}}, Json::array()},
        {"CodeThatIsNoText", {{"code", 1}, {"hint", "h"}}, Json::array()},
        {"PlainData", {{"ok", true}}, Json::array()},
        {"NullData", Json(), Json::array()},
    };
}

class SuccessBody : public ::testing::TestWithParam<BodyCase> {};

// The bodies here are judged without a page reference; the plain test below covers the call with
// one.
TEST_P(SuccessBody, GivesTheCodeHintThenTheArray) {
    EXPECT_EQ(to_json(catalog::from_success_body_with(GetParam().body)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Bodies, SuccessBody, ::testing::ValuesIn(success_body_cases()),
                         [](const auto& info) { return info.param.name; });

// One reference has to reach both sources of hints: the body's own code and an element of its
// array. Were it lost on either way, that command would still show <owner>/<slug>.
TEST(SuccessBody, ThePageReferenceReachesTheCommands) {
    Json body = {{"code", "BREADCRUMBS_AVAILABLE"}, {"data", {{"count", 2}}}, {"hints", {{{"code", "README_SHADOWED"}}}}};
    Hints hints = catalog::from_success_body_with(body, std::string("ann/tool"));
    // Ends the test on a wrong count, before the hints are read by index.
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[0].cmd, "orik-wiki breadcrumb list ann/tool");
    EXPECT_EQ(hints[1].cmd, "orik-wiki repo show ann/tool readme.html");
}

// --- named builders -----------------------------------------------------------

TEST(EmptyRepo, OnlyForNoFiles) {
    // The second argument is the number of files. Zero gives the hint, with the page's reference
    // in both message and command.
    EXPECT_EQ(to_json(catalog::empty_repo("ann/tool", 0)),
              with_cmd(hint("info", "NEXT_STEP", "ann/tool has no files yet (empty repo)",
                            "add your first file and push it"),
                       "orik-wiki repo push ann/tool --files README.md -m \"initial commit\""));
    // One file is enough to silence it.
    EXPECT_FALSE(catalog::empty_repo("ann/tool", 1));
}

// The hint depends on two things: the type must be exactly "app" or "bootstrap", and the manifest
// must lack a filled "dependencies" object.
TEST(DeclareDeps, OnlyForBootstrapAndAppWithoutDependencies) {
    const Json expected =
        hint("info", "DECLARE_DEPS",
             "dependencies is empty {}. If this package needs other wiki packages, declare each as an owner-qualified "
             "\"<owner>/<slug>\": \"<version>\" -- the deps linter only catches code imports (not tool/runtime or "
             "wiki-package deps), and this is the field AIs forget most. If it is genuinely standalone, {} is correct.",
             "fill in dependencies in package.json (owner-qualified), or confirm it's standalone");
    struct Case {
        Json manifest;
        std::string type;
        bool hinted;
    };
    // A missing member, an empty object, an array and a manifest that is no object at all count
    // alike as "no dependencies". One declared package, such as "ann/x", ends the hint, and so
    // does a type in another case ("App") or an empty one.
    const std::vector<Case> cases = {
        {Json::object(), "app", true},
        {{{"dependencies", Json::object()}}, "bootstrap", true},
        {{{"dependencies", {"ann/x"}}}, "app", true},  // an array is not an object
        {{{"dependencies", {{"ann/x", "^1"}}}}, "app", false},
        {Json::object(), "App", false},
        {Json::object(), "library", false},
        {Json::object(), "", false},
        {Json("not a manifest"), "app", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_json(catalog::declare_deps(c.manifest, c.type)), c.hinted ? expected : Json())
            << c.manifest.dump() << " " << c.type;
}

// The counts are user, dev and publish skills, in that order. The last two decide which of the two
// messages appears and whether there is a command to run.
TEST(SkillLayout, UserSkillsOnlyAndSourceOnlySkills) {
    // With nothing shipped and nothing kept out there is nothing to tell.
    EXPECT_FALSE(catalog::skill_layout(0, 0, 0, std::nullopt));
    // User skills alone give advice without a command, even though the page is known: no
    // source-only skills wait to be pushed. The three counts go along as data, zeros included.
    EXPECT_EQ(to_json(catalog::skill_layout(2, 0, 0, std::string("ann/tool"))),
              with_data(hint("info", "SKILL_LAYOUT", "shipped 2 user skill(s) in the install tarball",
                             "build/debug/test skills go in dev-skills/, app->wiki publish skills in publish-skills/ "
                             "-- both are auto-excluded from the tarball and belong in the source repo (repo push), "
                             "so you don't ship them to every install"),
                        Json{{"user", 2}, {"dev", 0}, {"publish", 0}}));
    const std::string source_action =
        "dev-skills/ + publish-skills/ are SOURCE: they reach the wiki only via a source push (the git repo / Files "
        "tab), never the tarball, and publish does not push them. Push them so the page's Skills tab shows them:";
    // One publish skill is enough for the second message, even with no user skills shipped. Only
    // its directory is named after --files, and the absent reference leaves the placeholder in the
    // command.
    EXPECT_EQ(to_json(catalog::skill_layout(0, 0, 1, std::nullopt)),
              with_cmd(with_data(hint("info", "SKILL_LAYOUT",
                                      "shipped 0 user skill(s); kept 0 dev + 1 publish skill(s) out of the install "
                                      "tarball (source-only)",
                                      source_action),
                                 Json{{"user", 0}, {"dev", 0}, {"publish", 1}}),
                       "orik-wiki repo push <owner>/<slug> --files publish-skills -m \"add dev/publish skills\""));
    // The command names a directory for each source-only count above zero: 3 dev and 2 publish
    // skills give both.
    EXPECT_EQ(catalog::skill_layout(1, 3, 2, std::string("ann/tool"))->cmd,
              "orik-wiki repo push ann/tool --files dev-skills publish-skills -m \"add dev/publish skills\"");
    // With 3 dev and 0 publish skills, publish-skills is left out, while the commit message stays
    // the same.
    EXPECT_EQ(catalog::skill_layout(1, 3, 0, std::nullopt)->cmd,
              "orik-wiki repo push <owner>/<slug> --files dev-skills -m \"add dev/publish skills\"");
}

// Makes a list of `n` small objects with the slugs p0, p1 and so on. The tests need its length,
// not its content.
Json rows(int n) {
    // Starting from an array keeps rows(0) an empty list; a default Json would be null and so no
    // list at all.
    Json arr = Json::array();
    for (int i = 0; i < n; ++i) arr.push_back({{"slug", "p" + std::to_string(i)}});
    return arr;
}

// The list's length is set against the total the body reports, and a hint appears when the total
// is larger. Both are searched for under several member names, and one of the wrong type is passed
// over for the next.
TEST(TruncatedList, ComparesTheListWithTheFirstCount) {
    struct Case {
        std::string name;
        Json body;
        // The two numbers the message must show, or nothing when no hint is due.
        std::optional<std::pair<int, int>> shown_total;
    };
    Json bare = rows(3);
    // With "total" as the text "99" the search goes on to "total_count", so 20 rows give "showing
    // 20 of 45". With "results" as text, the 2 rows of "pages" count and the 9 of "items" do not.
    // An empty list with a total of 1 is still truncated. A negative total, a total below the
    // list's length, and a missing list or total give no hint.
    const std::vector<Case> cases = {
        {"equal", {{"results", rows(20)}, {"total", 20}}, std::nullopt},
        {"fractionIsNoCount", {{"results", rows(20)}, {"total", 20.0}}, std::nullopt},
        {"nextKeyWhenNoCount", {{"results", rows(20)}, {"total", "99"}, {"total_count", 45}}, std::pair{20, 45}},
        {"matched", {{"prs", rows(1)}, {"matched", 4}}, std::pair{1, 4}},
        {"firstArrayWins", {{"results", "x"}, {"pages", rows(2)}, {"items", rows(9)}, {"count", 5}}, std::pair{2, 5}},
        {"versions", {{"versions", rows(0)}, {"total", 1}}, std::pair{0, 1}},
        {"negativeTotal", {{"results", rows(2)}, {"total", -5}}, std::nullopt},
        {"noList", {{"total", 5}}, std::nullopt},
        {"bareArrayHasNoTotal", bare, std::nullopt},
        {"moreThanTotal", {{"items", rows(6)}, {"count", 5}}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto h = catalog::truncated_list(c.body, "orik-wiki discover popular");
        if (!c.shown_total) {
            EXPECT_FALSE(h) << c.name;
            // Cases without a hint end here, as the lines below read `shown_total`.
            continue;
        }
        auto [shown, total] = *c.shown_total;
        // The total becomes the new limit in the command the caller passed in: for 20 of 45 it
        // ends in "--limit 45 --json".
        EXPECT_EQ(to_json(h),
                  with_cmd(with_data(hint("info", "TRUNCATED_LIST", fmt::format("showing {} of {}", shown, total),
                                          "re-run with a higher --limit and --json to get the full set"),
                                     Json{{"shown", shown}, {"total", total}}),
                           fmt::format("orik-wiki discover popular --limit {} --json", total)))
            << c.name;
    }
}

// Organisations may come as objects or as bare strings, and what yields no name is left out of the
// count as well as of the list.
TEST(WhoamiContext, ListsTheOrganisationNames) {
    // Two of the six elements give a name: the object with the slug "acme" and the string "beta".
    // An empty "name" drops its element although a slug follows, so "ignored" must not appear. The
    // number, the empty string and the numeric handle are dropped too, and the message says 2, not
    // 6.
    Json orgs = Json::array({{{"name", ""}, {"slug", "ignored"}}, {{"slug", "acme"}}, 5, "beta", "", {{"handle", 3}}});
    EXPECT_EQ(to_json(catalog::whoami_context(std::string("ann"), orgs)),
              with_data(hint("info", "WHOAMI_CONTEXT", "authenticated as ann; member of 2 org(s): acme, beta",
                             "publish or own pages under one with --org <name>"),
                        Json{{"orgs", {"acme", "beta"}}}));
    // An object that wraps the list is not read as one, so "acme" is not found and the data holds
    // an empty array. A missing user name is replaced by "you".
    EXPECT_EQ(to_json(catalog::whoami_context(std::nullopt, Json{{"orgs", {"acme"}}})),
              with_data(hint("info", "WHOAMI_CONTEXT", "authenticated as you; no org memberships"),
                        Json{{"orgs", Json::array()}}));
}

// The hint is meant for a page's first issue, which is judged by the numbers in the response: it
// stays away when one of them is above 1.
TEST(DiscussionImage, OnlyForThePagesFirstIssue) {
    const Json expected = with_cmd(hint("info", "AFFORDANCE_REVEAL",
                                        "you can attach a screenshot to an issue or reply with --image",
                                        "screenshots make a report land; add one when it helps"),
                                   "orik-wiki issue comment <id> -b \"...\" --image <path>");
    struct Case {
        Json body;
        bool hinted;
    };
    // With no usable number the hint is given, as for the empty body, and 0 counts like 1. The
    // text "5" is no number, so that case moves on to "discussion_count", whose 3 withholds the
    // hint. The fraction 3.0 is passed over as well and doesn't withhold it. Where "discussion" is
    // 9, the body's own 4 is not looked at.
    const std::vector<Case> cases = {
        {{{"discussion", {{"number", 2}}}}, false},
        {{{"number", 1}}, true},
        {Json::object(), true},
        {{{"number", 0}}, true},
        // The subject's own members come before the page's counts.
        {{{"discussion", {{"seq", 1}}}, {"page_discussion_count", 7}}, true},
        {{{"discussion", {{"number", "5"}}}, {"discussion_count", 3}}, false},
        // A "discussion" member that is no object still replaces the body as subject.
        {{{"discussion", 9}, {"number", 4}}, true},
        {{{"number", 3.0}, {"total", 1}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_json(catalog::discussion_image(c.body)), c.hinted ? expected : Json()) << c.body.dump();
}

// The hint needs the third argument true and the fourth false; the two refusals below flip one of
// them at a time, so each condition is tested alone.
TEST(OwnershipContext, OnlyOnAFirstPersonalPublish) {
    EXPECT_EQ(to_json(catalog::ownership_context("ann", "tool", true, false)),
              with_cmd(hint("info", "OWNERSHIP_CONTEXT", "created under ann/ (personal): only you can edit it",
                            "if others will collaborate, create or transfer it under an org"),
                       "orik-wiki repo transfer ann/tool --to-org <org>"));
    EXPECT_FALSE(catalog::ownership_context("ann", "tool", true, true));
    EXPECT_FALSE(catalog::ownership_context("ann", "tool", false, false));
}

// The package name is set into the message twice, in quotes and in the path
// skills/lint-helper/SKILL.md. The action keeps <app> and <name> as placeholders.
TEST(AppSkillLocation, OnlyOnTheFirstPublishOfASkill) {
    EXPECT_EQ(to_json(catalog::app_skill_location("lint-helper", "skill", true)),
              hint("info", "APP_SKILL_LOCATION",
                   "published a STANDALONE skill package. If 'lint-helper' is a skill FOR a specific app you're "
                   "building, it belongs in that app's repo as skills/lint-helper/SKILL.md (it ships with the app) -- "
                   "not as its own package. Standalone skill packages are only for reusable, cross-app skills (e.g. "
                   "orik/google).",
                   "app skill -> add it to <app>/skills/<name>/SKILL.md and remove this package; reusable cross-app "
                   "skill -> keep this"));
    // Shows that the last argument alone can withhold the hint.
    EXPECT_FALSE(catalog::app_skill_location("x", "skill", false));
    // The type is compared exactly, so "Skill" is not a skill here.
    EXPECT_FALSE(catalog::app_skill_location("x", "Skill", true));
}

// Three results are the fewest that bring up the sort options; with two there is no hint.
TEST(SearchSortReveal, MoreThanTwoResultsWithoutAChosenSort) {
    const Json expected = with_cmd(
        hint("info", "SORT_OPTIONS", "ranked by relevance (best text match); you can re-order the results",
             "--sort installs = most-adopted first (popularity/trust; rows show installs_30d); --sort recent = newest "
             "/ last-updated first. Compose with --limit for a top-N."),
        "orik-wiki discover search -q <q> --sort installs");
    EXPECT_EQ(to_json(catalog::search_sort_reveal({{"results", rows(3)}}, false)), expected);
    // A bare array is taken as the result list too, unlike in TruncatedList, where it gives no
    // hint for want of a total.
    EXPECT_EQ(to_json(catalog::search_sort_reveal(rows(3), false)), expected);
    EXPECT_FALSE(catalog::search_sort_reveal({{"results", rows(2)}}, false));
    // A sort already chosen silences the hint however long the list is.
    EXPECT_FALSE(catalog::search_sort_reveal({{"results", rows(5)}}, true));
    // Only results, pages and items count as the list here.
    EXPECT_FALSE(catalog::search_sort_reveal({{"versions", rows(5)}}, false));
}

// The message counts all deprecated results but lists no more than eight: ten rows give "10
// result(s)" and the entries o/p1 to o/p8, without a mark for the two left out.
TEST(SearchDeprecatedReveal, ListsTheFirstEightEntries) {
    Json results = Json::array();
    for (int i = 1; i <= 10; ++i) results.push_back({{"owner", "o"}, {"slug", "p" + std::to_string(i)}, {"latest_deprecated", "old"}});
    auto h = catalog::search_deprecated_reveal({{"results", results}});
    // A missing hint ends the test here, before its content is compared.
    ASSERT_TRUE(h);
    EXPECT_EQ(to_json(h),
              hint("warn", "DEPRECATED_IN_RESULTS",
                   "10 result(s) have a DEPRECATED latest release: o/p1 (old); o/p2 (old); o/p3 (old); o/p4 (old); "
                   "o/p5 (old); o/p6 (old); o/p7 (old); o/p8 (old)",
                   "prefer a maintained alternative; `orik-wiki pkg info <ref>` shows the deprecation + version "
                   "history"));
}

// Covers what an entry shows when members are missing or of the wrong type, and how its note is
// shortened.
TEST(SearchDeprecatedReveal, LabelsAndNotes) {
    std::string long_note(40, 'a');
    long_note += std::string(30, 'b');  // 70 characters
    // 61 letters of two bytes each in UTF-8. A limit counted in bytes would keep 30 of them, so
    // this note shows that characters are counted.
    std::string accented;
    for (int i = 0; i < 61; ++i) accented += "\u00e9";
    // Four of the seven rows are listed. A numeric slug gives "?" without a look at "name", a
    // numeric owner is left off, and a row with neither slug nor name is "?" too. A note of
    // nothing but white space, the no-break space included, counts as no deprecation, and the text
    // row is skipped.
    Json items = Json::array({
        {{"slug", "a"}, {"latest_deprecated", long_note}},
        {{"slug", 5}, {"name", "ignored"}, {"latest_deprecated", " use b "}},
        {{"name", "n"}, {"owner", 3}, {"latest_deprecated", accented}},
        {{"latest_deprecated", "x"}},
        {{"slug", "blank"}, {"latest_deprecated", " \t\u00a0"}},
        {{"slug", "none"}},
        "text row",
    });
    auto h = catalog::search_deprecated_reveal({{"items", items}});
    ASSERT_TRUE(h);
    // The 70-character note is cut to 60: its 40 a's and the first 20 of its 30 b's.
    std::string cut(40, 'a');
    cut += std::string(20, 'b');
    std::string accented_cut;
    for (int i = 0; i < 60; ++i) accented_cut += "\u00e9";
    // The spaces around "use b" stay: blanks decide whether a note counts, but are not trimmed
    // from the one shown.
    EXPECT_EQ(h->message, "4 result(s) have a DEPRECATED latest release: a (" + cut + "); ? ( use b ); n (" +
                              accented_cut + "); ? (x)");
    // A list without deprecated rows gives no hint, and neither does a body without a list, as in
    // the next check.
    EXPECT_FALSE(catalog::search_deprecated_reveal({{"results", {{{"slug", "a"}}}}}));
    EXPECT_FALSE(catalog::search_deprecated_reveal({{"total", 3}}));
}

// Follows the same rules for notes as the search results, but labels its entries by version and
// gives no action.
TEST(ChangelogDeprecatedReveal, ListsDeprecatedVersions) {
    // Two of the four versions count: 1.0.1 has no note and 0.9.0 a blank one. The number 2 is no
    // version text, so its entry is listed as "?" and not left out.
    Json versions = Json::array({
        {{"version", "1.0.0"}, {"deprecated", "security fix in 1.0.1"}},
        {{"version", "1.0.1"}},
        {{"version", 2}, {"deprecated", "broken"}},
        {{"version", "0.9.0"}, {"deprecated", "  "}},
    });
    EXPECT_EQ(to_json(catalog::changelog_deprecated_reveal({{"versions", versions}})),
              hint("warn", "DEPRECATED_IN_RESULTS",
                   "2 listed version(s) are DEPRECATED: 1.0.0 (security fix in 1.0.1); ? (broken)"));
    EXPECT_FALSE(catalog::changelog_deprecated_reveal({{"versions", {{{"version", "1.0.0"}}}}}));
    EXPECT_FALSE(catalog::changelog_deprecated_reveal(versions));  // only the "versions" member counts
}

}  // namespace
}  // namespace orik
