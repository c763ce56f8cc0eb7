// The registry error-code table: every known code, its placeholders and
// fallbacks, and the allowed-values rule for codes it does not know.
#include <gtest/gtest.h>

#include "support/hint_json.hpp"

#include <optional>
#include <string>

#include "hints/error_map.hpp"

namespace orik {
namespace {

using test::hint;
using test::to_json;
using test::with_cmd;
using test::with_data;

using hints::error_map::from_code_table;
using hints::error_map::from_server_code;

// One row of the table test: what goes into the lookup (code, data, status) and the hint that must
// come out. Rows are held by value in the vector that code_cases() returns, and CodeTable receives
// them as its parameter, so a new case needs a row there and no new test body.
struct CodeCase {
    // Used as the last part of the generated test name, so it must be unique among the rows and
    // hold only letters, digits and underscores; googletest rejects duplicate or malformed
    // parameter names when it registers the tests. Several rows may share one code, which is why
    // the code itself could not serve as the name.
    std::string name;
    // The code as the server sends it. It usually comes back unchanged as the hint's own code, but
    // the PR_IS_DRAFT rows expect DRAFT_BLOCKS_MERGE, so the expected code is spelled out in each
    // row and not derived from this field.
    std::string code;
    // An absent body and an empty object are different inputs: nullopt reaches the lookup as a
    // null pointer, while Json::object() reaches it as a pointer to an object without keys. Rows
    // use both forms, so the fallbacks are exercised along either path, for example BadWeightNone
    // with an empty object and TriggersCapWithoutMax with no data.
    std::optional<Json> data;  // nullopt: the body has no "data"
    // Passed along with every row, and for PAGE_JSON_INVALID it decides the text: 409 gives the
    // hint about the corrupt manifest stored on the page, 400 the one about the page.json just
    // pushed. Both rows carry no data, so the status is the sole difference between them.
    std::uint16_t status;
    // Compared as a whole, so a changed severity, message, action, command or data entry fails the
    // row. with_cmd and with_data wrap the result of hint() for rows that also expect a command or
    // a data object; a row without those wrappers asserts that neither is present.
    Json expected;  // the hint as JSON
};

// googletest prints a parameter through this operator when a test fails; without it the report
// would show the raw bytes of the struct. It has to sit in the same namespace as CodeCase, because
// argument-dependent lookup is how googletest finds it.
std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << c.name; }


// Shared by the VIDEO_USE_PRESIGN rows, whose action text stays the same whatever cap the data
// gives. A change to the wording in the error map needs the same change here, character for
// character.
const std::string VIDEO_ACTION =
    "orik-wiki >= 1.0.82 routes video extensions through presign -> PUT -> confirm automatically; update the CLI, "
    "or drive the three steps via `orik-wiki api` (POST .../attachments/videos/presign with filename+bytes, PUT the "
    "raw file to upload_url with the returned Content-Type, POST .../confirm with token+filename)";
// Deliberately ends inside an open parenthesis: each video row appends its cap and the closing
// bracket. The cap is max_bytes in units of 1048576 bytes, so 536870912 becomes "512 MB)" and the
// text "+1048576" becomes "1 MB)".
const std::string VIDEO_MESSAGE =
    "video attachments never go through multipart; they use the presigned direct-to-bucket flow (cap ";
// A template with two {} markers, first who deleted the page and then when. It is filled by
// undelete_message() and is not itself a valid expected message, so rows must not use it directly.
const std::string UNDELETE_MESSAGE =
    "this page was soft-deleted by {} on {}. A soft-delete is often a judgment someone already made: deleting it "
    "flagged the page as bloat or superseded. Restoring it puts that content back without any creation checkpoint "
    "running";
// Carries no placeholders, so the undelete rows use it as it stands. The flag it mentions also
// ends the command those rows expect, and the two should be kept in step.
const std::string UNDELETE_ACTION =
    "first check WHY it was deleted (ask the deleter, or look for a successor page). Re-run with --confirm-not-bloat "
    "only if you can assert this page genuinely should come back";

// Builds the expected undelete message from its two variable parts, so the long text is written
// once. With "bob" and "2024-05-01" it begins "this page was soft-deleted by bob on 2024-05-01."
// The row without deleter data passes the fallback words "someone" and "an earlier date" instead.
std::string undelete_message(const std::string& by, const std::string& at) {
    // Works on a copy, since the template is const and is used again by the next row.
    std::string m = UNDELETE_MESSAGE;
    // find returns the first marker, so this call must fill in the deleter. Once that marker is
    // gone, the identical search below lands on the second one; swapping the two lines would swap
    // name and date. A name that itself contained {} would be hit by the second search.
    m.replace(m.find("{}"), 2, by);
    // Relies on the template still holding a marker. If an edit left fewer than two, find would
    // return npos and replace would throw std::out_of_range, so the test run would break loudly
    // and not compare against a half-filled text.
    m.replace(m.find("{}"), 2, at);
    return m;
}

// Returns the rows in the order they are run. Most codes with variable text have one row with the
// data present and others with it missing or unusable, because the fallback is chosen per field:
// REF_NOT_FOUND with ref "dev" says "named dev", and without it "named that ref". The strings it
// uses are defined above it, and namespace-scope variables in one source file are initialised in
// order of definition, so keep them there.
std::vector<CodeCase> code_cases() {
    // Some rows pin how mixed input is filtered. In AmbiguousSlug the owners ann, 3, bob give
    // "ann, bob" in both message and data, and the first one left supplies the example ann/tool.
    // In DependencyConflict the bare "skip" and the entry with slug 5 disappear, the number 2
    // drops out of the specs, and bob/b stays with an empty list. Numbers are not refused
    // everywhere, though: pr_id 42 ends the command "pr ready 42", and weight 3 is quoted as '3'.
    // For max_bytes, a fraction, "10MB" and an overflowing digit string all yield the 256 MB
    // default.
    return {
        {"NoHero", "NO_HERO", std::nullopt, 404,
         hint("warn", "NO_HERO", "no hero is set on this page",
              "set one: page hero <ref> --headline \"...\" --subhead \"...\" --screenshot docs/shot.png")},
        {"BadSince", "BAD_SINCE", Json{{"since", "1.x"}}, 400,
         hint("error", "BAD_SINCE", "'1.x' is not a valid semver for `since`",
              "pass a valid semver (e.g. --since 1.0.14); it need not be a published version, but it must parse")},
        {"BadSinceEmpty", "BAD_SINCE", Json{{"since", ""}}, 400,
         hint("error", "BAD_SINCE", "the `since` value is not a valid semver",
              "pass a valid semver (e.g. --since 1.0.14); it need not be a published version, but it must parse")},
        {"BadVouch", "BAD_VOUCH", std::nullopt, 400,
         hint("error", "BAD_VOUCH", "the build vouch sha256 must be 64 hex characters",
              "recompute the artifact's sha256 (lowercase hex digest) and retry")},
        {"BadWeightKey", "BAD_WEIGHT", Json{{"key", "stars"}, {"weight", "w"}}, 400,
         hint("error", "BAD_WEIGHT", "scoring weight 'stars' must be a number",
              "pass numeric weights, e.g. admin scoring --set stars=3 installs=5")},
        {"BadWeightFallsBackToWeight", "BAD_WEIGHT", Json{{"weight", 3}}, 400,
         hint("error", "BAD_WEIGHT", "scoring weight '3' must be a number",
              "pass numeric weights, e.g. admin scoring --set stars=3 installs=5")},
        {"BadWeightNone", "BAD_WEIGHT", Json::object(), 400,
         hint("error", "BAD_WEIGHT", "a scoring weight must be a number",
              "pass numeric weights, e.g. admin scoring --set stars=3 installs=5")},
        {"UnsafeRef", "UNSAFE_REF", std::nullopt, 400,
         hint("error", "UNSAFE_REF", "the ref looks like a command option, and the injection guard refused it",
              "pass a plain branch name, tag, or commit sha")},
        {"PrIsDraft", "PR_IS_DRAFT", Json{{"pr_id", 42}}, 409,
         with_cmd(hint("warn", "DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged",
                       "mark it ready, then merge"),
                  "orik-wiki pr ready 42")},
        {"PrIsDraftWithoutId", "PR_IS_DRAFT", std::nullopt, 409,
         with_cmd(hint("warn", "DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged",
                       "mark it ready, then merge"),
                  "orik-wiki pr ready <id>")},
        {"SecretsCap", "SECRETS_CAP", std::nullopt, 409,
         hint("warn", "SECRETS_CAP", "this page is at its secrets cap (100)",
              "remove a secret before adding another (secret rm <ref> <name>)")},
        {"ForkExists", "FORK_EXISTS", Json{{"owner", "ann"}}, 409,
         hint("warn", "FORK_EXISTS", "you already have a fork at ann/<slug>",
              "edit it, or open it when ready: page visibility ann/<slug> public")},
        {"TriggersCap", "TRIGGERS_CAP", Json{{"max", 12}}, 409,
         hint("warn", "TRIGGERS_CAP", "this page is at its discovery-trigger cap (12)",
              "remove some triggers before adding more (discover triggers <ref> --remove <trigger>)")},
        {"TriggersCapWithoutMax", "TRIGGERS_CAP", std::nullopt, 409,
         hint("warn", "TRIGGERS_CAP", "this page is at its discovery-trigger cap",
              "remove some triggers before adding more (discover triggers <ref> --remove <trigger>)")},
        {"RateLimited", "RATE_LIMITED", Json{{"retry_after", 30}}, 429,
         hint("warn", "RATE_LIMITED", "rate limit exceeded", "wait 30s and retry")},
        {"RateLimitedWithoutRetryAfter", "RATE_LIMITED", Json{{"retry_after", nullptr}}, 429,
         hint("warn", "RATE_LIMITED", "rate limit exceeded", "slow down and retry shortly")},
        {"HeroRequired", "HERO_REQUIRED", std::nullopt, 400,
         hint("error", "HERO_REQUIRED",
              "this package needs a hero (billboard headline + subhead + screenshot; headline/subhead >= 4 chars)",
              "declare a hero in package.json, or set it with `orik-wiki page hero`")},
        {"RenameExists", "RENAME_EXISTS", Json{{"owner", "ann"}, {"slug", "tool"}}, 409,
         hint("error", "RENAME_EXISTS", "a page already exists at ann/tool", "choose a different target slug")},
        {"RenameExistsOwnerAloneIsNeverShown", "RENAME_EXISTS", Json{{"owner", "ann"}}, 409,
         hint("error", "RENAME_EXISTS", "a page already exists at that slug", "choose a different target slug")},
        {"RefNotFound", "REF_NOT_FOUND", Json{{"ref", "dev"}}, 404,
         with_cmd(hint("error", "REF_NOT_FOUND", "no branch, tag, or sha named dev",
                       "check the history for what exists"),
                  "orik-wiki repo log <owner>/<slug>")},
        {"RefNotFoundWithoutRef", "REF_NOT_FOUND", std::nullopt, 404,
         with_cmd(hint("error", "REF_NOT_FOUND", "no branch, tag, or sha named that ref",
                       "check the history for what exists"),
                  "orik-wiki repo log <owner>/<slug>")},
        {"AmbiguousSlug", "AMBIGUOUS_SLUG", Json{{"slug", "tool"}, {"owners", {"ann", 3, "bob"}}}, 409,
         with_data(hint("error", "AMBIGUOUS_SLUG", "'tool' exists under multiple owners: ann, bob",
                        "re-run owner-qualified, e.g. ann/tool"),
                   Json{{"slug", "tool"}, {"owners", {"ann", "bob"}}})},
        {"AmbiguousSlugWithoutOwners", "AMBIGUOUS_SLUG", Json::object(), 409,
         with_data(hint("error", "AMBIGUOUS_SLUG", "'<slug>' exists under multiple owners: ",
                        "re-run with the owner-qualified form <owner>/<slug>"),
                   Json{{"slug", "<slug>"}, {"owners", Json::array()}})},
        {"VersionExists", "VERSION_EXISTS", Json{{"slug", "tool"}, {"version", "1.2.3"}}, 409,
         with_cmd(hint("error", "VERSION_EXISTS", "tool@1.2.3 is already published",
                       "bump the version, then re-publish"),
                  "orik-wiki pkg version patch")},
        {"VersionExistsDefaults", "VERSION_EXISTS", std::nullopt, 409,
         with_cmd(hint("error", "VERSION_EXISTS", "<slug>@ is already published", "bump the version, then re-publish"),
                  "orik-wiki pkg version patch")},
        {"RepoNotFound", "REPO_NOT_FOUND", std::nullopt, 404,
         hint("error", "REPO_NOT_FOUND",
              "the page has no git repo (tarball-only package), so there is nothing to archive",
              "the package still installs; for its payload use pkg install, or repo push files to give the page a "
              "source repo")},
        {"ArchiveFailed", "ARCHIVE_FAILED", std::nullopt, 500,
         hint("error", "ARCHIVE_FAILED", "the server could not start the archive for this repo",
              "retry once; if it repeats the repo may be corrupt server-side, report the page")},
        {"SourcePrivate", "SOURCE_PRIVATE", std::nullopt, 403,
         hint("error", "SOURCE_PRIVATE", "the page is public but its source repo is sealed to org members",
              "the package install and release downloads may still be open; ask the owning org for membership if "
              "you need the files")},
        {"PageNotFound", "PAGE_NOT_FOUND", Json{{"slug", "tol"}}, 404,
         hint("error", "PAGE_NOT_FOUND", "no such page tol, or you don't have access to it",
              "double-check the owner/slug; if it is private you may need manage access")},
        {"PageNotFoundSuggestionWithoutOwner", "PAGE_NOT_FOUND", Json{{"suggested_slug", "tool"}}, 404,
         hint("error", "PAGE_NOT_FOUND", "no such page that page, or you don't have access to it",
              "did you mean tool?")},
        {"PageNotFoundSuggestionWithOwner", "PAGE_NOT_FOUND",
         Json{{"owner", "ann"}, {"slug", "tol"}, {"suggested_slug", "tool"}}, 404,
         with_cmd(hint("error", "PAGE_NOT_FOUND", "no such page ann/tol, or you don't have access to it",
                       "did you mean ann/tool?"),
                  "orik-wiki page view ann/tool")},
        {"BadSecretName", "BAD_SECRET_NAME", std::nullopt, 400,
         hint("error", "BAD_SECRET_NAME", "secret name must match [A-Za-z_][A-Za-z0-9_]* and be at most 128 chars",
              "rename it (letters/digits/underscore, not starting with a digit)")},
        {"NothingToEdit", "NOTHING_TO_EDIT", std::nullopt, 400,
         hint("warn", "NOTHING_TO_EDIT", "no changes were provided, so nothing was updated",
              "pass at least one field to change")},
        {"ForkSameOwner", "FORK_SAME_OWNER", Json{{"owner", "ann"}, {"slug", "tool"}}, 409,
         hint("warn", "FORK_SAME_OWNER", "you already own the source ann/tool; no fork needed",
              "edit it directly, or open a PR with your change")},
        {"SecretTooLarge", "SECRET_TOO_LARGE", std::nullopt, 413,
         hint("error", "SECRET_TOO_LARGE", "the secret value exceeds the 64KB limit",
              "store a smaller value or a reference to it")},
        {"SecretNotFound", "SECRET_NOT_FOUND", Json{{"name", "API_KEY"}}, 404,
         hint("error", "SECRET_NOT_FOUND", "no secret named 'API_KEY' on this page",
              "list the page's secrets: secret list <ref>")},
        {"SecretNotFoundEmptyName", "SECRET_NOT_FOUND", Json{{"name", ""}}, 404,
         hint("error", "SECRET_NOT_FOUND", "no secret by that name on this page",
              "list the page's secrets: secret list <ref>")},
        {"DepNotQualified", "DEP_NOT_QUALIFIED", Json{{"ref", "left-pad"}}, 400,
         hint("error", "DEP_NOT_QUALIFIED", "dependency 'left-pad' must be owner-qualified",
              "write it as <owner>/left-pad (slugs are per-owner)")},
        {"DepNotQualifiedWithoutRef", "DEP_NOT_QUALIFIED", std::nullopt, 400,
         hint("error", "DEP_NOT_QUALIFIED", "dependency '<dep>' must be owner-qualified",
              "write it as <owner>/<dep> (slugs are per-owner)")},
        {"VideoUsePresign", "VIDEO_USE_PRESIGN", Json{{"max_bytes", 536870912}}, 400,
         with_cmd(hint("error", "VIDEO_USE_PRESIGN", VIDEO_MESSAGE + "512 MB)", VIDEO_ACTION),
                  "orik-wiki self-update")},
        {"VideoCapFromPlusText", "VIDEO_USE_PRESIGN", Json{{"max_bytes", "+1048576"}}, 400,
         with_cmd(hint("error", "VIDEO_USE_PRESIGN", VIDEO_MESSAGE + "1 MB)", VIDEO_ACTION), "orik-wiki self-update")},
        {"VideoCapFraction", "VIDEO_USE_PRESIGN", Json{{"max_bytes", 1048576.5}}, 400,
         with_cmd(hint("error", "VIDEO_USE_PRESIGN", VIDEO_MESSAGE + "256 MB)", VIDEO_ACTION),
                  "orik-wiki self-update")},
        {"VideoCapNonDigit", "VIDEO_USE_PRESIGN", Json{{"max_bytes", "10MB"}}, 400,
         with_cmd(hint("error", "VIDEO_USE_PRESIGN", VIDEO_MESSAGE + "256 MB)", VIDEO_ACTION),
                  "orik-wiki self-update")},
        {"VideoCapOverflow", "VIDEO_USE_PRESIGN", Json{{"max_bytes", "99999999999999999999999"}}, 400,
         with_cmd(hint("error", "VIDEO_USE_PRESIGN", VIDEO_MESSAGE + "256 MB)", VIDEO_ACTION),
                  "orik-wiki self-update")},
        {"VersionNotFound", "VERSION_NOT_FOUND", Json{{"version", "2.0.0"}}, 404,
         with_cmd(hint("error", "VERSION_NOT_FOUND", "version 2.0.0 (or its build for this platform) does not exist",
                       "list what is published and pick from it"),
                  "orik-wiki pkg info <owner>/<slug>")},
        {"VersionNotFoundWithPlatforms", "VERSION_NOT_FOUND", Json{{"platforms", {"linux-x64", "darwin-arm64"}}}, 404,
         with_data(hint("error", "VERSION_NOT_FOUND",
                        "version that version (or its build for this platform) does not exist",
                        "builds that do exist: linux-x64, darwin-arm64"),
                   Json{{"platforms", {"linux-x64", "darwin-arm64"}}})},
        {"ReleaseNotFound", "RELEASE_NOT_FOUND", Json{{"version", "1.0.0"}, {"owner", "ann"}, {"slug", "tool"}}, 404,
         with_cmd(hint("error", "RELEASE_NOT_FOUND", "no release 1.0.0 on ann/tool", "list the existing releases"),
                  "orik-wiki release list ann/tool")},
        {"ReleaseNotFoundWithoutTarget", "RELEASE_NOT_FOUND", std::nullopt, 404,
         with_cmd(hint("error", "RELEASE_NOT_FOUND", "no release that version on that page",
                       "list the existing releases"),
                  "orik-wiki release list <owner>/<slug>")},
        {"PageJsonInvalidStored", "PAGE_JSON_INVALID", std::nullopt, 409,
         hint("error", "PAGE_JSON_INVALID", "the page's stored page.json does not parse",
              "the manifest on the page is corrupt, so retrying the same request will not help -- repair it with "
              "`page edit`")},
        {"PageJsonInvalidPushed", "PAGE_JSON_INVALID", std::nullopt, 400,
         hint("error", "PAGE_JSON_INVALID", "the page.json you pushed does not parse; nothing was committed",
              "fix the JSON and push again; the repo is untouched")},
        {"BadFeatureAction", "BAD_FEATURE_ACTION", Json{{"action", "promote"}}, 400,
         hint("error", "BAD_FEATURE_ACTION", "invalid feature action 'promote'", "use boost, suppress, or clear")},
        {"BadFeatureActionAbsent", "BAD_FEATURE_ACTION", std::nullopt, 400,
         hint("error", "BAD_FEATURE_ACTION", "invalid feature action ''", "use boost, suppress, or clear")},
        {"DiscoveryRequired", "DISCOVERY_REQUIRED", Json{{"missing", {"discovery_pitch", "sample_prompts"}}}, 400,
         hint("error", "DISCOVERY_REQUIRED",
              "publishing this app/skill needs discovery metadata; missing: discovery_pitch, sample_prompts",
              "add to package.json: discovery_triggers (a few short user phrasings), discovery_pitch (one line), and "
              "sample_prompts ([{ label, prompt }]); run `orik-wiki pkg lint` to check")},
        {"DiscoveryRequiredNothingListed", "DISCOVERY_REQUIRED", Json{{"missing", Json::array()}}, 400,
         hint("error", "DISCOVERY_REQUIRED", "publishing this app/skill needs discovery metadata",
              "add to package.json: discovery_triggers (a few short user phrasings), discovery_pitch (one line), and "
              "sample_prompts ([{ label, prompt }]); run `orik-wiki pkg lint` to check")},
        {"NotAFamilyChild", "NOT_A_FAMILY_CHILD", Json{{"child", "ann/kid"}}, 400,
         with_cmd(hint("error", "NOT_A_FAMILY_CHILD", "'ann/kid' is not a child of this family yet",
                       "add it as a child before anchoring"),
                  "orik-wiki family add-child <parent> <child>")},
        {"NotAFamilyChildWithoutChild", "NOT_A_FAMILY_CHILD", std::nullopt, 400,
         with_cmd(hint("error", "NOT_A_FAMILY_CHILD", "the anchor must be a child of this family first",
                       "add it as a child before anchoring"),
                  "orik-wiki family add-child <parent> <child>")},
        {"PageJsonProtected", "PAGE_JSON_PROTECTED", std::nullopt, 400,
         with_cmd(hint("error", "PAGE_JSON_PROTECTED", "page.json is the page manifest and cannot be deleted",
                       "edit it instead of removing it"),
                  "orik-wiki page edit <owner>/<slug>")},
        {"DependencyConflict", "DEPENDENCY_CONFLICT",
         Json{{"conflicts",
               {{{"slug", "ann/a"}, {"allSpecs", {"^1", 2, "~1.2"}}}, "skip", {{"slug", 5}}, {{"slug", "bob/b"}}}}},
         409,
         hint("error", "DEPENDENCY_CONFLICT",
              "dependency version conflict: ann/a (specs: ^1, ~1.2); bob/b (specs: )",
              "one declared range excludes the version the others need; find the stale declarer (pkg verbs name it "
              "from installed-state) and widen/bump its range")},
        {"DependencyConflictWithoutTexts", "DEPENDENCY_CONFLICT", std::nullopt, 409,
         hint("error", "DEPENDENCY_CONFLICT", "dependency version conflict",
              "one declared range excludes the version the others need; find the stale declarer (pkg verbs name it "
              "from installed-state) and widen/bump its range")},
        {"BadAttachmentType", "BAD_ATTACHMENT_TYPE", Json{{"ext", "svg"}, {"allowed", {"png", "jpg"}}}, 400,
         hint("error", "BAD_ATTACHMENT_TYPE", "'.svg' is not an allowed attachment",
              "attach one of: png, jpg (SVG is rejected as scriptable)")},
        {"BadAttachmentTypeEmptyAllowed", "BAD_ATTACHMENT_TYPE", Json{{"allowed", Json::array()}}, 400,
         hint("error", "BAD_ATTACHMENT_TYPE", "that file type is not an allowed attachment",
              "attach one of:  (SVG is rejected as scriptable)")},
        {"BadAttachmentTypeDefaults", "BAD_ATTACHMENT_TYPE", std::nullopt, 400,
         hint("error", "BAD_ATTACHMENT_TYPE", "that file type is not an allowed attachment",
              "attach one of: png, jpg, jpeg, webp, gif (SVG is rejected as scriptable)")},
        {"NotFoundOrPrivate", "NOT_FOUND_OR_PRIVATE", Json{{"slug", "tool"}, {"version", "1.0.0"}}, 404,
         with_cmd(hint("error", "NOT_FOUND_OR_PRIVATE",
                       "tool@1.0.0 was not found, or it is private and this request could not see it; the response "
                       "proves nothing about which",
                       "if it should exist, retry authenticated: inside an Orik container the token is read from "
                       "/var/run/orik/api-key automatically; otherwise set one"),
                  "orik-wiki auth token --set <TOKEN>")},
        {"NotFoundOrPrivateFallback", "NOT_FOUND_OR_PRIVATE", Json{{"version", "1.0.0"}}, 404,
         with_cmd(hint("error", "NOT_FOUND_OR_PRIVATE",
                       "that package was not found, or it is private and this request could not see it; the "
                       "response proves nothing about which",
                       "if it should exist, retry authenticated: inside an Orik container the token is read from "
                       "/var/run/orik/api-key automatically; otherwise set one"),
                  "orik-wiki auth token --set <TOKEN>")},
        {"UndeleteNeedsConfirm", "UNDELETE_NEEDS_CONFIRM",
         Json{{"deleted_by", "bob"}, {"deleted_at", "2024-05-01"}, {"owner", "ann"}, {"slug", "tool"}}, 409,
         with_cmd(hint("error", "UNDELETE_NEEDS_CONFIRM", undelete_message("bob", "2024-05-01"), UNDELETE_ACTION),
                  "orik-wiki repo undelete ann/tool --confirm-not-bloat")},
        {"UndeleteNeedsConfirmEmptySlug", "UNDELETE_NEEDS_CONFIRM", Json{{"owner", "ann"}, {"slug", ""}}, 409,
         with_cmd(hint("error", "UNDELETE_NEEDS_CONFIRM", undelete_message("someone", "an earlier date"),
                       UNDELETE_ACTION),
                  "orik-wiki repo undelete <owner>/<slug> --confirm-not-bloat")},
        {"HardDeleteNeedsConfirm", "HARD_DELETE_NEEDS_CONFIRM", Json{{"slug", "tool"}}, 409,
         with_cmd(hint("warn", "HARD_DELETE_NEEDS_CONFIRM", "hard-deleting a released page needs explicit confirmation"),
                  "orik-wiki repo delete <owner>/tool --confirm --hard")},
    };
}

// Needs no state of its own: the base class supplies GetParam(), and each row runs as a separate
// test, so one failing row does not hide the others.
class CodeTable : public ::testing::TestWithParam<CodeCase> {};

// Sends the row through both entry points: first the table alone, then from_server_code, which
// must give the same JSON. A code that worked in the table but was answered differently by the
// wider lookup would pass the first comparison and fail the second.
TEST_P(CodeTable, GivesTheRowsHint) {
    const CodeCase& c = GetParam();
    // Turns the optional into the pointer the lookups take, with null standing for a body without
    // data. It points into the row itself and copies nothing, which is fine because the parameter
    // outlives the test body.
    const Json* data = c.data ? &*c.data : nullptr;
    auto h = from_code_table(c.code, data, c.status);
    // Has to be an ASSERT and not an EXPECT: the following line dereferences h, which is undefined
    // for an empty optional. It stops just this row's test when the code is unknown to the table.
    ASSERT_TRUE(h.has_value());
    // Comparing the serialised form checks every field in one step, including ones that should not
    // be there, and needs no equality operator on the hint type.
    EXPECT_EQ(h->to_json(), c.expected);
    // Known codes never fall through to the allowed-values rule.
    EXPECT_EQ(from_server_code(c.code, data, c.status)->to_json(), c.expected);
}

// Creates one test per row and names it after the row, as in
// AllCodes/CodeTable.GivesTheRowsHint/NoHero, so a single case can be picked with a filter.
// Without the naming function the tests would be numbered, and inserting a row would shift the
// names of those after it.
INSTANTIATE_TEST_SUITE_P(AllCodes, CodeTable, ::testing::ValuesIn(code_cases()),
                         [](const auto& info) { return info.param.name; });

// A plain TEST, so the CodeTable name is only a label here and the parameterised fixture is not
// used; the row tests run under the AllCodes/ prefix, which keeps the two suites apart.
TEST(CodeTable, LookupIsExactAndCaseSensitive) {
    // Near misses of real codes, each ruling out a looser match: "no_hero" a case-insensitive one,
    // "NO_HERO " trimming, "NO_HEROES" and "PR_IS_DRAFT_" a match on the leading part. The code is
    // streamed into the failure text because the loop would otherwise not show which one matched.
    for (const char* code : {"no_hero", "NO_HERO ", "NO_HEROES", "", "PR_IS_DRAFT_"})
        EXPECT_FALSE(from_code_table(code, nullptr, 400).has_value()) << code;
    // The hint's code is a replacement only for drafts.
    EXPECT_FALSE(from_code_table("DRAFT_BLOCKS_MERGE", nullptr, 409).has_value());
}

// Covers a wrong type at two levels, the whole data value and a single field. Both must give the
// same wording as a body without data, and neither may throw or print raw JSON into the message.
TEST(CodeTable, DataOfAnotherTypeReadsAsAbsent) {
    // The data is an array where the code expects an object, so there is no key to look up at all.
    Json data = Json::array({1, 2});
    EXPECT_EQ(from_code_table("REF_NOT_FOUND", &data, 404)->message, "no branch, tag, or sha named that ref");
    // Here the outer value is an object and "ref" exists, but it holds another object. The inner
    // "dev" must not leak into the message, so finding the key is not enough: its type counts too.
    Json nested = {{"ref", {{"name", "dev"}}}};
    EXPECT_EQ(from_code_table("REF_NOT_FOUND", &nested, 404)->message, "no branch, tag, or sha named that ref");
}

// The subject is derived from the code: the leading BAD_ is dropped, the rest is lowercased and
// underscores become spaces, so BAD_COLOR_MODE turns into "color mode". The values from "allowed"
// are joined with a comma and a space in the order given.
TEST(AllowedValuesRule, NamesTheSubjectAndTheAllowedValues) {
    Json data = {{"allowed", {"light", "dark"}}};
    auto h = from_server_code("BAD_COLOR_MODE", &data, 422);
    // Guards the dereference that follows, as the rule may also return nothing.
    ASSERT_TRUE(h);
    // The hint keeps the code exactly as it was received; only the message uses the reworded form.
    EXPECT_EQ(h->to_json(), hint("error", "BAD_COLOR_MODE", "not a valid color mode", "use one of: light, dark"));

    // A code without the BAD_ prefix is used in full, hence "odd code" from Odd_Code. The mixed
    // case also shows that the lowercasing applies to the input as sent, and that the rule does
    // not depend on the code being in capitals.
    auto whole = from_server_code("Odd_Code", &data, 422);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->message, "not a valid odd code");
}

// The rule speaks only when it has values to suggest; otherwise the result is empty and the caller
// gets no hint. This differs from the table's own BAD_ATTACHMENT_TYPE, which still answers when
// "allowed" is an empty array and has a default list when the key is absent.
TEST(AllowedValuesRule, GivesNothingWithoutAUsableList) {
    Json empty_strings = {{"allowed", {""}}};
    // Numbers are not turned into text here, so a list made up of them leaves nothing to name.
    Json numbers = {{"allowed", {1, 2}}};
    // A lone string is not treated as a list of one value.
    Json not_array = {{"allowed", "light"}};
    // Only the key "allowed" is read; a list of strings under another name does not trigger the
    // rule.
    Json no_allowed = {{"accepts", {"a"}}};
    // Holds pointers so that the cases are passed just as a caller would pass them, and so that
    // the failure text can dump the body that wrongly produced a hint.
    for (const Json* data : {&empty_strings, &numbers, &not_array, &no_allowed})
        EXPECT_FALSE(from_server_code("BAD_COLOR_MODE", data, 422)) << data->dump();
    // The null case stands outside the loop because the loop's failure text dereferences the
    // pointer.
    EXPECT_FALSE(from_server_code("BAD_COLOR_MODE", nullptr, 422));
    // Asks the table directly: it has no entry for BAD_COLOR_MODE, so the hint for that code in
    // the previous test comes from the rule in from_server_code and not from a table row. Adding
    // such a row would make this line fail.
    EXPECT_FALSE(from_code_table("BAD_COLOR_MODE", &numbers, 422));
}

}  // namespace
}  // namespace orik
