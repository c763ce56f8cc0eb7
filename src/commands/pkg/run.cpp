/*
 * Dispatches a parsed `pkg` command to the code that carries it out. Verbs with logic of their own
 * are called directly, while those that amount to one request are described by a route overload
 * and handed to routes::run. A route holds the method, path, parameters and, for some verbs, a
 * callback that derives hints from the answer. A word that is no verb gets an "unavailable"
 * envelope and sends no request.
 */
#include "commands/pkg/pkg.hpp"

#include "commands/common.hpp"
#include "commands/pkg/author/author.hpp"
#include "commands/pkg/build/build.hpp"
#include "commands/pkg/flows.hpp"
#include "commands/pkg/install/install.hpp"
#include "commands/pkg/manage.hpp"
#include "commands/pkg/registry.hpp"
#include "commands/routes.hpp"
#include "commands/secret/secret.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::pkg {
namespace {

// The answer to a word after `pkg` that is none of its verbs.
void not_wired_up(const std::string& word) {
    // The word is echoed back both in the data and in the hint, so a script and a person can each
    // see which verb was not recognised.
    Json data = Json::object();
    data["pillar"] = "pkg";
    data["verb"] = word;
    Hint hint = Hint::warn("PKG_VERB_NOT_YET_IMPLEMENTED", fmt::format("`pkg {}` is not wired up in this build yet", word))
                    .with_action("preview the planned pkg verbs")
                    .with_cmd("orik-wiki pkg --help");
    output::print_envelope("unavailable", data, Hints{std::move(hint)}, false);
}

// Keeps a limit that was not given apart from a limit of 0: the first stays empty, the second
// becomes "0".
std::optional<std::string> decimal(const std::optional<std::uint64_t>& n) {
    if (!n) return std::nullopt;
    return std::to_string(*n);
}

// The verbs that send one request and print its answer.

routes::Route route(const Search& v) {
    // The callback runs after this function has returned, so it captures this flag by value. Any
    // chosen sort counts, even one equal to the registry's default order.
    const bool sort_chosen = v.sort.has_value();
    // q goes out even when empty.
    return {.method = "GET",
            .path = "/api/search",
            .query = common::build_query(
                {{"q", v.query}, {"type", v.type_filter}, {"sort", v.sort}, {"limit", decimal(v.limit)}}),
            .hints = [sort_chosen](const Json& body) { return search_hints(body, sort_chosen); }};
}

// The whole reference, "@" and all, names the package here.
routes::Route route(const Changelog& v) {
    return {.method = "GET",
            .path = "/api/packages/{ref}/changelog",
            .params = {{"ref", v.reference}},
            .query = common::build_query({{"since", v.since}, {"limit", decimal(v.limit)}}),
            .hints = [](const Json& body) {
                // The list stays empty when the answer gives no reason for the hint.
                Hints hints;
                if (auto h = hints::catalog::changelog_deprecated_reveal(body)) hints.push_back(std::move(*h));
                return hints;
            }};
}

// Unlike the changelog route, this one splits the reference, since the version has its own place
// in the path.
routes::Route route(const View& v) {
    common::SlugSpec spec = common::parse_slug_spec(v.reference);
    // "latest" selects the path without a version segment. A reference that parses to acme/tool
    // and 1.2.0 takes the longer path below, with each part filled in as its own parameter.
    if (spec.version == "latest")
        return {.method = "GET", .path = "/api/packages/{ref}/manifest", .params = {{"ref", spec.name}}};
    return {.method = "GET",
            .path = "/api/packages/{ref}/{version}/manifest",
            .params = {{"ref", spec.name}, {"version", spec.version}}};
}

// One route serves both directions: vouching is a POST with an empty JSON object as its body, and
// withdrawing the vouch is a DELETE on the same path with no body.
routes::Route route(const Vouch& v) {
    // A vouch applies to the package as a whole, so the version is dropped. The hints callback
    // takes its own copy of this local, which is gone by the time the answer arrives.
    std::string name = common::parse_slug_spec(v.reference).name;
    const bool remove = v.remove;
    return {.method = remove ? "DELETE" : "POST",
            .path = "/api/packages/{ref}/vouch",
            .params = {{"ref", name}},
            .body = remove ? std::nullopt : std::optional<Json>(Json::object()),
            .hints = [name, remove](const Json& body) { return vouch_hints(body, name, remove); }};
}

}  // namespace

// The caller keeps `command` and `client` alive for the whole call, as the handlers receive
// references into them.
void run(const PkgCommand& command, RavuClient& client) {
    // A handler for an exact type wins over the generic one at the end, wherever it stands in the
    // list. Search, Changelog, View and Vouch have no handler of their own and so reach the
    // generic one, which picks their route overload. A new verb added to the variant with neither
    // a handler nor a route does not compile. External's word list is tested before its first word
    // is read, because front() on an empty vector is undefined.
    std::visit(Overloaded{
                   [&](const Install& v) { install::install(v.args, client); },
                   [&](const Add& v) { add(v.args, client); },
                   [&](const Uninstall& v) { uninstall(v.refs, v.force); },
                   [&](const Update& v) { update(v.refs, client); },
                   [&](const Outdated& v) { outdated(v.quiet, client); },
                   [&](const List&) { install::list(); },
                   [&](const Why& v) { install::why(v.reference); },
                   [&](const Link& v) { author::link(v.reference, v.path); },
                   [&](const Unlink& v) { author::unlink(v.reference); },
                   [&](const Audit&) { build::audit(client); },
                   // The same request as `secret list`.
                   [&](const SecretsList& v) { secret::run(secret::List{v.reference}, client); },
                   [&](const Ci&) { ci(client); },
                   [&](const Bootstrap& v) { bootstrap(v.slug, client); },
                   [&](const Info& v) { info(v, client); },
                   [&](const Init& v) { author::init(v.slug, v.type_, v.archetype, v.title, v.force); },
                   [&](const Build& v) { build::run(v, client); },
                   [&](const Pack& v) { author::pack(v.out, v.include_media); },
                   [&](const Lint& v) { author::lint(v.fix, client); },
                   [&](const Version& v) { author::version(v.kind); },
                   [&](const Publish& v) { author::publish(v.args, client); },
                   [&](const Verify& v) { author::verify(v.reference, client); },
                   [&](const DistTag& v) { dist_tag(v.command, client); },
                   [&](const Deprecate& v) { deprecate(v, client); },
                   [&](const Notes& v) { notes(v, client); },
                   [&](const External& v) { not_wired_up(v.words.empty() ? std::string() : v.words.front()); },
                   [&](const auto& v) { routes::run(client, route(v)); },
               },
               command);
}

}  // namespace orik::commands::pkg
