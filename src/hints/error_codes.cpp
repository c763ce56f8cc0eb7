// The registry's error codes the client knows, one hint each.
#include <algorithm>
#include <cctype>
#include <iterator>

#include <fmt/format.h>

#include "hints/error_map.hpp"
#include "util/json_read.hpp"

namespace orik::hints::error_map {

namespace {

using Text = std::optional<std::string>;

// What a row reads: the body's "data" member and the HTTP status.
struct Facts {
    // Borrowed from the answer's body, and null when the body has no such member. Facts lives only
    // for one from_code_table call, so nothing built from it may keep this pointer.
    const Json* data;
    std::uint16_t status;

    Text value(std::string_view key) const { return read::scalar(data, key); }
    // The fallback stands in for an absent value only; an empty text that is present is returned
    // as it is. Rows that must not print an empty value use filled() instead.
    std::string value_or(std::string_view key, std::string_view fallback) const {
        return value(key).value_or(std::string(fallback));
    }
    // The value only when it is not empty.
    Text filled(std::string_view key) const {
        Text v = value(key);
        return v && !v->empty() ? v : std::nullopt;
    }
    std::vector<std::string> names(std::string_view key) const { return read::strings(read::member(data, key)); }
    std::string list(std::string_view key) const { return read::join(names(key), ", "); }

    // "owner/slug", the slug alone, or the row's fallback.
    std::string page_target(std::string_view fallback) const {
        // An owner without a slug does not identify a page and is dropped: owner "ann" with slug
        // "kit" gives "ann/kit", "kit" alone gives "kit", and "ann" alone gives the fallback.
        Text owner = value("owner"), slug = value("slug");
        if (owner && slug) return *owner + "/" + *slug;
        return slug ? *slug : std::string(fallback);
    }
    // Unlike page_target(), each half falls back by itself, so owner "ann" with no slug gives
    // "ann/<slug>" and the reader sees which half to fill in.
    std::string owner_slug() const { return value_or("owner", "<owner>") + "/" + value_or("slug", "<slug>"); }
};

using Build = Text (*)(const Facts&);
using BuildData = std::optional<Json> (*)(const Facts&);

// A fixed text, a text built from the facts, or nothing.
struct Slot {
    std::string_view fixed;
    Build build = nullptr;

    // The empty slot, written {} in a row. A nullptr would not do there, since it converts to both
    // pointer types below and the choice would be ambiguous.
    constexpr Slot() = default;
    // Takes a plain pointer and is implicit so that a literal can stand directly in a row. With a
    // string_view parameter the literal would need two successive user-defined conversions, which
    // the language does not do implicitly.
    constexpr Slot(const char* text) : fixed(text) {}
    // The rows put + before a lambda to turn it into a function pointer first; a bare lambda would
    // again need two conversions to reach Slot. Only lambdas without captures have that pointer
    // form, so a builder gets what it knows from Facts.
    constexpr Slot(Build fn) : build(fn) {}

    // A builder wins over fixed text, and may itself decide to return nothing. Nothing, rather
    // than an empty string, is what tells from_code_table to leave the hint's member unset.
    Text operator()(const Facts& f) const {
        if (build) return build(f);
        if (fixed.empty()) return std::nullopt;
        return std::string(fixed);
    }
};

// An aggregate filled by position, so the order of the members is the order of the columns in
// ROWS. Members at the end can be left out, but a row that sets a later one has to write those
// before it, as PR_IS_DRAFT writes nullptr for data to reach hint_code.
struct Row {
    std::string_view code;
    HintLevel level;
    // Has to yield text for any facts, because from_code_table dereferences the result without a
    // test. The action and cmd slots may yield nothing.
    Slot message;
    Slot action = {};
    Slot cmd = {};
    // A bare function pointer and not a Slot, so it has to be tested for null before the call.
    BuildData data = nullptr;
    std::string_view hint_code = {};  // when the hint's code differs from the registry's
};

constexpr HintLevel W = HintLevel::warn;
constexpr HintLevel E = HintLevel::error;

// "{} MB" of "max_bytes" when it reads as an unsigned decimal integer.
std::string video_cap(const Facts& f) {
    Text raw = f.value("max_bytes");
    std::string_view digits = raw ? std::string_view(*raw) : std::string_view();
    // One leading plus is accepted: "+5" reads as 5. "++5", "-5" and "1.5" still hold a character
    // that is no digit and end in the default cap.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // The empty case needs its own test, as all_of is true for an empty range; a missing value and
    // a lone "+" both arrive here empty.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "256 MB";
    std::uint64_t bytes = 0;
    for (char c : digits) {
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With bytes at
        // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while for 6
        // the limit drops to 1844674407370955160 and the default is returned.
        if (bytes > (UINT64_MAX - d) / 10) return "256 MB";
        bytes = bytes * 10 + d;
    }
    // Integer division rounds down to whole units of 1048576 bytes: 268435456 gives "256 MB",
    // 1572864 gives "1 MB" and anything below 1048576 gives "0 MB".
    return fmt::format("{} MB", bytes / 1048576);
}

// "slug (specs: a, b)" per conflicting dependency, joined by "; ".
std::string conflict_texts(const Facts& f) {
    // Stays empty when "conflicts" is missing, is no array or has no element with a text "slug";
    // the DEPENDENCY_CONFLICT row then uses its short message. An element "kit" with the specs
    // "^1" and "^2" adds "kit (specs: ^1, ^2)".
    std::vector<std::string> texts;
    const Json* conflicts = read::member(f.data, "conflicts");
    if (conflicts && conflicts->is_array())
        for (const Json& el : *conflicts)
            if (auto slug = read::text(el, "slug"))
                texts.push_back(fmt::format("{} (specs: {})", *slug, read::join(read::strings(read::member(el, "allSpecs")), ", ")));
    return read::join(texts, "; ");
}

// clang-format off
const Row ROWS[] = {
    {"NO_HERO", W, "no hero is set on this page",
     "set one: page hero <ref> --headline \"...\" --subhead \"...\" --screenshot docs/shot.png"},
    {"BAD_SINCE", E,
     +[](const Facts& f) -> Text {
         if (auto since = f.filled("since")) return fmt::format("'{}' is not a valid semver for `since`", *since);
         return "the `since` value is not a valid semver";
     },
     "pass a valid semver (e.g. --since 1.0.14); it need not be a published version, but it must parse"},
    {"BAD_VOUCH", E, "the build vouch sha256 must be 64 hex characters",
     "recompute the artifact's sha256 (lowercase hex digest) and retry"},
    {"BAD_WEIGHT", E,
     +[](const Facts& f) -> Text {
         // "weight" is consulted only when "key" is absent. An empty "key" still counts as
         // present, so it hides "weight" and leads to the general sentence.
         Text v = f.value("key");
         if (!v) v = f.value("weight");
         if (v && !v->empty()) return fmt::format("scoring weight '{}' must be a number", *v);
         return "a scoring weight must be a number";
     },
     "pass numeric weights, e.g. admin scoring --set stars=3 installs=5"},
    {"UNSAFE_REF", E, "the ref looks like a command option, and the injection guard refused it",
     "pass a plain branch name, tag, or commit sha"},
    {"PR_IS_DRAFT", W, "this PR is a draft; drafts cannot be merged", "mark it ready, then merge",
     +[](const Facts& f) -> Text { return "orik-wiki pr ready " + f.value_or("pr_id", "<id>"); },
     nullptr, "DRAFT_BLOCKS_MERGE"},
    {"SECRETS_CAP", W, "this page is at its secrets cap (100)",
     "remove a secret before adding another (secret rm <ref> <name>)"},
    {"FORK_EXISTS", W,
     +[](const Facts& f) -> Text { return "you already have a fork at " + f.owner_slug(); },
     +[](const Facts& f) -> Text { return fmt::format("edit it, or open it when ready: page visibility {} public", f.owner_slug()); }},
    {"TRIGGERS_CAP", W,
     +[](const Facts& f) -> Text {
         Text max = f.value("max");
         return "this page is at its discovery-trigger cap" + (max ? fmt::format(" ({})", *max) : std::string());
     },
     "remove some triggers before adding more (discover triggers <ref> --remove <trigger>)"},
    {"RATE_LIMITED", W, "rate limit exceeded",
     +[](const Facts& f) -> Text {
         if (auto after = f.value("retry_after")) return fmt::format("wait {}s and retry", *after);
         return "slow down and retry shortly";
     }},
    {"HERO_REQUIRED", E,
     "this package needs a hero (billboard headline + subhead + screenshot; headline/subhead >= 4 chars)",
     "declare a hero in package.json, or set it with `orik-wiki page hero`"},
    {"RENAME_EXISTS", E,
     +[](const Facts& f) -> Text { return "a page already exists at " + f.page_target("that slug"); },
     "choose a different target slug"},
    {"REF_NOT_FOUND", E,
     +[](const Facts& f) -> Text { return "no branch, tag, or sha named " + f.value_or("ref", "that ref"); },
     "check the history for what exists", "orik-wiki repo log <owner>/<slug>"},
    {"AMBIGUOUS_SLUG", E,
     +[](const Facts& f) -> Text {
         return fmt::format("'{}' exists under multiple owners: {}", f.value_or("slug", "<slug>"), f.list("owners"));
     },
     +[](const Facts& f) -> Text {
         auto owners = f.names("owners");
         // Guards the front() below, which is undefined on an empty vector. With the owners "ann"
         // and "bob" and the slug "kit" the example becomes "ann/kit".
         if (owners.empty()) return "re-run with the owner-qualified form <owner>/<slug>";
         return fmt::format("re-run owner-qualified, e.g. {}/{}", owners.front(), f.value_or("slug", "<slug>"));
     },
     {},
     +[](const Facts& f) -> std::optional<Json> {
         return Json{{"slug", f.value_or("slug", "<slug>")}, {"owners", f.names("owners")}};
     }},
    {"VERSION_EXISTS", E,
     +[](const Facts& f) -> Text {
         return fmt::format("{}@{} is already published", f.value_or("slug", "<slug>"), f.value_or("version", ""));
     },
     "bump the version, then re-publish", "orik-wiki pkg version patch"},
    {"REPO_NOT_FOUND", E, "the page has no git repo (tarball-only package), so there is nothing to archive",
     "the package still installs; for its payload use pkg install, or repo push files to give the page a source repo"},
    {"ARCHIVE_FAILED", E, "the server could not start the archive for this repo",
     "retry once; if it repeats the repo may be corrupt server-side, report the page"},
    {"SOURCE_PRIVATE", E, "the page is public but its source repo is sealed to org members",
     "the package install and release downloads may still be open; ask the owning org for membership if you need the files"},
    {"PAGE_NOT_FOUND", E,
     +[](const Facts& f) -> Text {
         return fmt::format("no such page {}, or you don't have access to it", f.page_target("that page"));
     },
     +[](const Facts& f) -> Text {
         // Three outcomes: no suggestion gives general advice, a suggestion "kit" without an owner
         // gives "did you mean kit?", and with the owner "ann" it gives "did you mean ann/kit?".
         Text suggested = f.value("suggested_slug"), owner = f.value("owner");
         if (!suggested) return "double-check the owner/slug; if it is private you may need manage access";
         if (!owner) return fmt::format("did you mean {}?", *suggested);
         return fmt::format("did you mean {}/{}?", *owner, *suggested);
     },
     +[](const Facts& f) -> Text {
         Text suggested = f.value("suggested_slug"), owner = f.value("owner");
         if (!suggested || !owner) return std::nullopt;
         return fmt::format("orik-wiki page view {}/{}", *owner, *suggested);
     }},
    {"BAD_SECRET_NAME", E, "secret name must match [A-Za-z_][A-Za-z0-9_]* and be at most 128 chars",
     "rename it (letters/digits/underscore, not starting with a digit)"},
    {"NOTHING_TO_EDIT", W, "no changes were provided, so nothing was updated", "pass at least one field to change"},
    {"FORK_SAME_OWNER", W,
     +[](const Facts& f) -> Text { return fmt::format("you already own the source {}; no fork needed", f.owner_slug()); },
     "edit it directly, or open a PR with your change"},
    {"SECRET_TOO_LARGE", E, "the secret value exceeds the 64KB limit", "store a smaller value or a reference to it"},
    {"SECRET_NOT_FOUND", E,
     +[](const Facts& f) -> Text {
         if (auto name = f.filled("name")) return fmt::format("no secret named '{}' on this page", *name);
         return "no secret by that name on this page";
     },
     "list the page's secrets: secret list <ref>"},
    {"DEP_NOT_QUALIFIED", E,
     +[](const Facts& f) -> Text {
         return fmt::format("dependency '{}' must be owner-qualified", f.value_or("ref", "<dep>"));
     },
     +[](const Facts& f) -> Text {
         return fmt::format("write it as <owner>/{} (slugs are per-owner)", f.value_or("ref", "<dep>"));
     }},
    {"VIDEO_USE_PRESIGN", E,
     +[](const Facts& f) -> Text {
         return fmt::format("video attachments never go through multipart; they use the presigned direct-to-bucket "
                            "flow (cap {})", video_cap(f));
     },
     "orik-wiki >= 1.0.82 routes video extensions through presign -> PUT -> confirm automatically; update the CLI, "
     "or drive the three steps via `orik-wiki api` (POST .../attachments/videos/presign with filename+bytes, PUT the "
     "raw file to upload_url with the returned Content-Type, POST .../confirm with token+filename)",
     "orik-wiki self-update"},
    {"VERSION_NOT_FOUND", E,
     +[](const Facts& f) -> Text {
         return fmt::format("version {} (or its build for this platform) does not exist",
                            f.value_or("version", "that version"));
     },
     +[](const Facts& f) -> Text {
         // The action, the command and the data of this row turn on the same test, whether
         // "platforms" names any build, and have to change together. With builds to show, the hint
         // lists them and drops the command; without, it offers the command and no data.
         if (f.names("platforms").empty()) return "list what is published and pick from it";
         return "builds that do exist: " + f.list("platforms");
     },
     +[](const Facts& f) -> Text {
         if (f.names("platforms").empty()) return "orik-wiki pkg info <owner>/<slug>";
         return std::nullopt;
     },
     +[](const Facts& f) -> std::optional<Json> {
         auto platforms = f.names("platforms");
         if (platforms.empty()) return std::nullopt;
         return Json{{"platforms", platforms}};
     }},
    {"RELEASE_NOT_FOUND", E,
     +[](const Facts& f) -> Text {
         return fmt::format("no release {} on {}", f.value_or("version", "that version"), f.page_target("that page"));
     },
     "list the existing releases",
     // A command needs a runnable reference, so the placeholder stands in
     // where the message says "that page".
     +[](const Facts& f) -> Text { return "orik-wiki release list " + f.page_target("<owner>/<slug>"); }},
    {"PAGE_JSON_INVALID", E,
     +[](const Facts& f) -> Text {
         // 409 is about the manifest already stored on the page, any other status about the one
         // just pushed. The action below has to split on the same status, or the advice would
         // contradict the message.
         if (f.status == 409) return "the page's stored page.json does not parse";
         return "the page.json you pushed does not parse; nothing was committed";
     },
     +[](const Facts& f) -> Text {
         if (f.status == 409)
             return "the manifest on the page is corrupt, so retrying the same request will not help -- repair it "
                    "with `page edit`";
         return "fix the JSON and push again; the repo is untouched";
     }},
    {"BAD_FEATURE_ACTION", E,
     +[](const Facts& f) -> Text { return fmt::format("invalid feature action '{}'", f.value_or("action", "")); },
     "use boost, suppress, or clear"},
    {"DISCOVERY_REQUIRED", E,
     +[](const Facts& f) -> Text {
         std::string missing = f.list("missing");
         if (missing.empty()) return "publishing this app/skill needs discovery metadata";
         return "publishing this app/skill needs discovery metadata; missing: " + missing;
     },
     "add to package.json: discovery_triggers (a few short user phrasings), discovery_pitch (one line), and "
     "sample_prompts ([{ label, prompt }]); run `orik-wiki pkg lint` to check"},
    {"NOT_A_FAMILY_CHILD", E,
     +[](const Facts& f) -> Text {
         if (auto child = f.filled("child")) return fmt::format("'{}' is not a child of this family yet", *child);
         return "the anchor must be a child of this family first";
     },
     "add it as a child before anchoring", "orik-wiki family add-child <parent> <child>"},
    {"PAGE_JSON_PROTECTED", E, "page.json is the page manifest and cannot be deleted",
     "edit it instead of removing it", "orik-wiki page edit <owner>/<slug>"},
    {"DEPENDENCY_CONFLICT", E,
     +[](const Facts& f) -> Text {
         std::string texts = conflict_texts(f);
         if (texts.empty()) return "dependency version conflict";
         return "dependency version conflict: " + texts;
     },
     "one declared range excludes the version the others need; find the stale declarer (pkg verbs name it from "
     "installed-state) and widen/bump its range"},
    {"BAD_ATTACHMENT_TYPE", E,
     +[](const Facts& f) -> Text {
         if (auto ext = f.filled("ext")) return fmt::format("'.{}' is not an allowed attachment", *ext);
         return "that file type is not an allowed attachment";
     },
     +[](const Facts& f) -> Text {
         // The registry's own list is preferred. The built-in image types stand in when "allowed"
         // is missing or is no array, so the test is on the member and not on the joined text.
         const Json* allowed = read::member(f.data, "allowed");
         std::string types = allowed && allowed->is_array() ? f.list("allowed") : "png, jpg, jpeg, webp, gif";
         return fmt::format("attach one of: {} (SVG is rejected as scriptable)", types);
     }},
    {"NOT_FOUND_OR_PRIVATE", E,
     +[](const Facts& f) -> Text {
         Text slug = f.value("slug"), version = f.value("version");
         std::string what = slug && version ? *slug + "@" + *version : slug ? *slug : "that package";
         return fmt::format("{} was not found, or it is private and this request could not see it; the response "
                            "proves nothing about which", what);
     },
     "if it should exist, retry authenticated: inside an Orik container the token is read from "
     "/var/run/orik/api-key automatically; otherwise set one",
     "orik-wiki auth token --set <TOKEN>"},
    {"UNDELETE_NEEDS_CONFIRM", E,
     +[](const Facts& f) -> Text {
         return fmt::format("this page was soft-deleted by {} on {}. A soft-delete is often a judgment someone "
                            "already made: deleting it flagged the page as bloat or superseded. Restoring it puts "
                            "that content back without any creation checkpoint running",
                            f.value_or("deleted_by", "someone"), f.value_or("deleted_at", "an earlier date"));
     },
     "first check WHY it was deleted (ask the deleter, or look for a successor page). Re-run with "
     "--confirm-not-bloat only if you can assert this page genuinely should come back",
     +[](const Facts& f) -> Text {
         // Both halves or neither: if one is missing or empty, the whole placeholder is printed,
         // so the command is not left half filled in as owner_slug() would leave it.
         Text owner = f.filled("owner"), slug = f.filled("slug");
         std::string target = owner && slug ? *owner + "/" + *slug : "<owner>/<slug>";
         return fmt::format("orik-wiki repo undelete {} --confirm-not-bloat", target);
     }},
    {"HARD_DELETE_NEEDS_CONFIRM", W, "hard-deleting a released page needs explicit confirmation", {},
     +[](const Facts& f) -> Text { return fmt::format("orik-wiki repo delete {} --confirm --hard", f.owner_slug()); }},
};
// clang-format on

// "BAD_COLOR_MODE" -> "color mode"
std::string subject_of(std::string_view code) {
    // substr() stops at the end of a shorter code, so the comparison is defined for any length,
    // even an empty one. Codes without the prefix keep their words: "COLOR_MODE" gives "color
    // mode" too.
    if (code.substr(0, 4) == "BAD_") code.remove_prefix(4);
    std::string out(code);
    // tolower() is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char before the call.
    for (char& c : out) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<Hint> from_code_table(std::string_view code, const Json* data, std::uint16_t status) {
    auto row = std::find_if(std::begin(ROWS), std::end(ROWS), [&](const Row& r) { return r.code == code; });
    if (row == std::end(ROWS)) return std::nullopt;
    Facts f{data, status};
    // A row's hint_code replaces the registry's code in the hint: PR_IS_DRAFT comes out as
    // DRAFT_BLOCKS_MERGE. The message is dereferenced untested, which holds as long as each row's
    // message slot yields text.
    Hint h(row->level, std::string(row->hint_code.empty() ? row->code : row->hint_code), *row->message(f));
    if (auto action = row->action(f)) h.action = std::move(*action);
    if (row->data)
        if (auto d = row->data(f)) h.data = std::move(*d);
    if (auto cmd = row->cmd(f)) h.cmd = std::move(*cmd);
    return h;
}

std::optional<Hint> from_server_code(std::string_view code, const Json* data, std::uint16_t status) {
    if (auto known = from_code_table(code, data, status)) return known;
    if (!data) return std::nullopt;
    auto allowed = string_list(read::member(data, "allowed"));
    if (!allowed) return std::nullopt;
    // For BAD_COLOR_MODE with "light" and "dark" allowed, the message is "not a valid color mode"
    // and the action "use one of: light, dark". The hint keeps the registry's code unchanged.
    return Hint::error(std::string(code), "not a valid " + subject_of(code)).with_action("use one of: " + *allowed);
}

}  // namespace orik::hints::error_map
