/*
 * Sends the registry requests that set, remove and list a package's dist-tags, deprecate a version
 * and store its notes. A command that writes builds its path through path_of, sends it with the
 * client it is given, and emits a short summary with the registry's reply under "response";
 * listing tags emits the reply as it came. Vouching differs: its function sends nothing and only
 * words a hint from a reply already received.
 */
#include "commands/pkg/manage.hpp"

#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg {
namespace {

// The registry path of a route row, for the status-checking requests.
std::string path_of(std::string_view path, routes::Params params) {
    // The method stays blank because only the path is wanted here: the client call names the
    // method itself.
    return routes::expand({.method = "", .path = path, .params = std::move(params)});
}

void require_version(const std::string& reference, std::string_view verb) {
    if (reference.find('@') == std::string::npos)
        bail("{} requires an explicit version: <owner>/<slug>@<version>", verb);
}

void tag_add(const DistTagAdd& args, RavuClient& client) {
    require_version(args.reference, "dist-tag add");
    common::SlugSpec spec = common::parse_slug_spec(args.reference);
    Json response = client.put(
        path_of("/api/packages/{ref}/dist-tags/{tag}", {{"ref", spec.name}, {"tag", args.tag}}),
        Json{{"version", spec.version}});
    output::emit(Json{{"tagged", fmt::format("{}@{}", spec.name, spec.version)},
                      {"tag", args.tag},
                      {"response", std::move(response)}});
}

// A tag is removed by its name alone, so no version is asked for and the reference goes into the
// path unparsed.
void tag_rm(const DistTagRm& args, RavuClient& client) {
    Json response = client.send(
        "DELETE", path_of("/api/packages/{ref}/dist-tags/{tag}", {{"ref", args.reference}, {"tag", args.tag}}));
    output::emit(Json{{"removed_tag", args.tag}, {"from", args.reference}, {"response", std::move(response)}});
}

void tag_ls(const DistTagLs& args, RavuClient& client) {
    output::emit(client.get(path_of("/api/packages/{ref}/dist-tags", {{"ref", args.reference}})));
}

}  // namespace

Hints vouch_hints(const Json& body, const std::string& name, bool remove) {
    // A reply without a usable count just loses the suffix; a count of 3 gives " (3 total)".
    auto count = read::count(read::member(body, "count"));
    std::string suffix = count ? fmt::format(" ({} total)", *count) : "";
    const Json* flag = read::member(body, "vouched");
    // The registry's own flag decides the wording. Only when it is missing or not a boolean does
    // the requested action stand in: with `remove` true, the hint says the vouch was retracted.
    bool vouched = flag && flag->is_boolean() ? flag->get<bool>() : !remove;
    return {Hint::info("VOUCHED", vouched ? fmt::format("vouched for {}{}", name, suffix)
                                          : fmt::format("retracted your vouch from {}{}", name, suffix))};
}

void dist_tag(const DistTagCommand& command, RavuClient& client) {
    // There is no catch-all handler, so a new kind of dist-tag command does not compile until it
    // is handled here.
    std::visit(Overloaded{
                   [&](const DistTagAdd& v) { tag_add(v, client); },
                   [&](const DistTagRm& v) { tag_rm(v, client); },
                   [&](const DistTagLs& v) { tag_ls(v, client); },
               },
               command);
}

void deprecate(const Deprecate& args, RavuClient& client) {
    require_version(args.reference, "deprecate");
    common::SlugSpec spec = common::parse_slug_spec(args.reference);
    std::string message(ascii_trim(read::join(args.message, " ")));
    Json response = client.put(
        path_of("/api/packages/{ref}/{version}/deprecate", {{"ref", spec.name}, {"version", spec.version}}),
        Json{{"message", message}});
    std::string result =
        fmt::format("{}deprecated {}@{}", message.empty() ? "un-" : "", spec.name, spec.version);
    output::emit(Json{{"result", result}, {"response", std::move(response)}}, {Hint::info("OK", result)});
}

void notes(const Notes& args, RavuClient& client) {
    common::SlugSpec spec = common::parse_slug_spec(args.reference);
    // Obtained before the request, so an exception here leaves the registry's notes untouched.
    std::string text = common::notes_text(args.message, args.file);
    Json response = client.put(
        path_of("/api/packages/{ref}/{version}/notes", {{"ref", spec.name}, {"version", spec.version}}),
        Json{{"notes", std::move(text)}});
    output::emit(
        Json{{"updated", fmt::format("{}@{}", spec.name, spec.version)}, {"response", std::move(response)}});
}

}  // namespace orik::commands::pkg
