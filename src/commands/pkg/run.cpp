// The `pkg` dispatcher: one branch per verb.
#include "commands/pkg/pkg.hpp"

#include <type_traits>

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

namespace orik::commands::pkg {
namespace {

// The answer to a word after `pkg` that is none of its verbs.
void not_wired_up(const std::string& word) {
    Json data = Json::object();
    data["pillar"] = "pkg";
    data["verb"] = word;
    Hint hint = Hint::warn("PKG_VERB_NOT_YET_IMPLEMENTED", fmt::format("`pkg {}` is not wired up in this build yet", word))
                    .with_action("preview the planned pkg verbs")
                    .with_cmd("orik-wiki pkg --help");
    output::print_envelope("unavailable", data, Hints{std::move(hint)}, false);
}

std::optional<std::string> decimal(const std::optional<std::uint64_t>& n) {
    if (!n) return std::nullopt;
    return std::to_string(*n);
}

// The verbs that send one request and print its answer.

routes::Route row(const Search& v) {
    const bool sort_chosen = v.sort.has_value();
    // q goes out even when empty.
    return {.method = "GET",
            .path = "/api/search",
            .query = common::build_query(
                {{"q", v.query}, {"type", v.type_filter}, {"sort", v.sort}, {"limit", decimal(v.limit)}}),
            .hints = [sort_chosen](const Json& body) { return registry::search_hints(body, sort_chosen); }};
}

// The whole reference, "@" and all, names the package here.
routes::Route row(const Changelog& v) {
    return {.method = "GET",
            .path = "/api/packages/{ref}/changelog",
            .params = {{"ref", v.reference}},
            .query = common::build_query({{"since", v.since}, {"limit", decimal(v.limit)}}),
            .hints = [](const Json& body) {
                Hints hints;
                if (auto h = hints::catalog::changelog_deprecated_reveal(body)) hints.push_back(std::move(*h));
                return hints;
            }};
}

routes::Route row(const View& v) {
    common::SlugSpec spec = common::parse_slug_spec(v.reference);
    if (spec.version == "latest")
        return {.method = "GET", .path = "/api/packages/{ref}/manifest", .params = {{"ref", spec.name}}};
    return {.method = "GET",
            .path = "/api/packages/{ref}/{version}/manifest",
            .params = {{"ref", spec.name}, {"version", spec.version}}};
}

routes::Route row(const Vouch& v) {
    std::string name = common::parse_slug_spec(v.reference).name;
    const bool remove = v.remove;
    return {.method = remove ? "DELETE" : "POST",
            .path = "/api/packages/{ref}/vouch",
            .params = {{"ref", name}},
            .body = remove ? std::nullopt : std::optional<Json>(Json::object()),
            .hints = [name, remove](const Json& body) { return manage::vouch_hints(body, name, remove); }};
}

}  // namespace

void run(const PkgCommand& command, RavuClient& client) {
    std::visit(
        [&](const auto& verb) {
            using T = std::decay_t<decltype(verb)>;
            if constexpr (std::is_same_v<T, Install>) {
                install::install(verb.args, client);
            } else if constexpr (std::is_same_v<T, List>) {
                install::list();
            } else if constexpr (std::is_same_v<T, Why>) {
                install::why(verb.reference);
            } else if constexpr (std::is_same_v<T, Add>) {
                install::add(verb.args, client);
            } else if constexpr (std::is_same_v<T, Bootstrap>) {
                install::bootstrap(verb.slug, client);
            } else if constexpr (std::is_same_v<T, Update>) {
                install::update(verb.refs, client);
            } else if constexpr (std::is_same_v<T, Ci>) {
                install::ci(client);
            } else if constexpr (std::is_same_v<T, Uninstall>) {
                install::uninstall(verb.refs, verb.force);
            } else if constexpr (std::is_same_v<T, Outdated>) {
                install::outdated(verb.quiet, client);
            } else if constexpr (std::is_same_v<T, Audit>) {
                dev::audit(client);
            } else if constexpr (std::is_same_v<T, Build>) {
                build::run(verb, client);
            } else if constexpr (requires { row(verb); }) {
                routes::run(client, row(verb));
            } else if constexpr (std::is_same_v<T, SecretsList>) {
                // The same request as `secret list`.
                secret::run(secret::List{verb.reference}, client);
            } else if constexpr (std::is_same_v<T, Info>) {
                registry::info(verb, client);
            } else if constexpr (std::is_same_v<T, DistTag>) {
                manage::dist_tag(verb.command, client);
            } else if constexpr (std::is_same_v<T, Deprecate>) {
                manage::deprecate(verb, client);
            } else if constexpr (std::is_same_v<T, Notes>) {
                manage::notes(verb, client);
            } else if constexpr (std::is_same_v<T, Publish>) {
                publish::run(verb.args, client);
            } else if constexpr (std::is_same_v<T, Verify>) {
                publish::verify(verb.reference, client);
            } else if constexpr (std::is_same_v<T, Pack>) {
                local::pack(verb.out, verb.include_media);
            } else if constexpr (std::is_same_v<T, Lint>) {
                local::lint(verb.fix, client);
            } else if constexpr (std::is_same_v<T, Version>) {
                local::version(verb.kind);
            } else if constexpr (std::is_same_v<T, Init>) {
                local::init(verb.slug, verb.type_, verb.archetype, verb.title, verb.force);
            } else if constexpr (std::is_same_v<T, Link>) {
                dev::link(verb.reference, verb.path);
            } else if constexpr (std::is_same_v<T, Unlink>) {
                dev::unlink(verb.reference);
            } else {
                static_assert(std::is_same_v<T, External>, "every pkg verb has its branch");
                not_wired_up(verb.words.empty() ? std::string() : verb.words.front());
            }
        },
        command);
}

}  // namespace orik::commands::pkg
