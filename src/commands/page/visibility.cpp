// `page visibility`: set the four visibility axes one by one or through a
// preset; with nothing to set, show the history.
#include <array>
#include <string_view>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/verbs.hpp"
#include "util/error.hpp"

namespace orik::commands::page {
namespace {

// One row of the preset table: a value for each of the four axes. The views point at string
// literals, so they stay valid for the whole run.
struct Preset {
    std::string_view name;
    std::string_view visibility;
    std::optional<std::string_view> source;  // open leaves source visibility unset (null)
    std::string_view release;
    std::string_view pkg;
};

// Aliases are full rows of their own, so a change to `open` must be repeated in `public`, and one
// to `private` in `preview`. `licensed` differs from `open` only in its private source.
constexpr std::array<Preset, 5> PRESETS = {{
    {"open", "public", std::nullopt, "public", "public"},
    {"public", "public", std::nullopt, "public", "public"},
    {"licensed", "public", "private", "public", "public"},
    {"private", "private", "private", "private", "private"},
    {"preview", "private", "private", "private", "private"},
}};

// An absent value passes, so flags that were not given need no check by the caller. The match is
// exact: "Public" is refused.
bool public_or_private(const std::optional<std::string>& value) {
    return !value || *value == "public" || *value == "private";
}

// Runs before any body is built, so a bad value or a contradictory pair of flags is refused even
// when a preset is given too.
void validate(const Visibility& args) {
    if (!public_or_private(args.value)) bail("visibility must be 'public' or 'private'");
    if (!public_or_private(args.pkg)) bail("--pkg must be 'public' or 'private'");
    if (args.public_releases && args.private_releases)
        bail("pass only one of --public-releases / --private-releases");
    if (args.hide_source && args.show_source) bail("pass only one of --hide-source / --show-source");
}

// Writes all four keys every time. For `open` the source key is present with null; for `licensed`
// it is "private" and the other three are "public".
Json preset_body(const std::string& name) {
    for (const Preset& p : PRESETS)
        if (p.name == name)
            return Json{{"visibility", p.visibility},
                        {"source_visibility", p.source ? Json(*p.source) : Json(nullptr)},
                        {"release_visibility", p.release},
                        {"pkg_visibility", p.pkg}};
    bail("unknown preset '{}'. Use open (alias: public) | licensed | private (alias: preview).", name);
}

// Writes a key only for an axis that was named: --hide-source alone gives {"source_visibility":
// "private"}. No flags at all give an empty object, which `visibility` takes as a request for the
// history.
Json axes_body(const Visibility& args) {
    Json body = Json::object();
    if (args.value) body["visibility"] = *args.value;
    // Null, not "private": that is how the registry receives private releases.
    if (args.public_releases) body["release_visibility"] = "public";
    else if (args.private_releases) body["release_visibility"] = nullptr;
    if (args.hide_source) body["source_visibility"] = "private";
    else if (args.show_source) body["source_visibility"] = "public";
    if (args.pkg) body["pkg_visibility"] = *args.pkg;
    return body;
}

}  // namespace

void visibility(const Visibility& args, RavuClient& client) {
    validate(args);
    std::string route = "/api/pages/" + common::pkg_path_segment(args.reference);
    Hints hints;
    // With a preset the body comes from the table alone; the single-axis flags are not merged into
    // it.
    Json body = args.preset ? preset_body(*args.preset) : axes_body(args);
    if (args.preset == "preview")
        hints.push_back(Hint::info("PRESET_PREVIEW_IS_PRIVATE",
                                   "preview is an alias of --preset private (identical axes). decided against a "
                                   "distinct preview tier, so this will never diverge; prefer --preset private, whose "
                                   "name says what you get"));
    // A preset body is never empty, so this needs both no preset and no axis flag.
    // --private-releases still posts, because its key is present even though its value is null.
    if (body.empty()) return common::emit_get(client, route + "/visibility-log");
    common::finish(client.send_raw("POST", route + "/visibility", body), std::move(hints));
}

}  // namespace orik::commands::page
