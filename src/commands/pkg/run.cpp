// The `pkg` dispatcher: one branch per verb.
#include "commands/pkg/run.hpp"

#include <type_traits>

#include "commands/pkg/install.hpp"
#include "output.hpp"

namespace orik::commands::pkg {
namespace {

// The answer to a word after `pkg` that is none of its verbs, and to a verb
// whose flow this build does not have yet.
void not_wired_up(const std::string& word) {
    Json data = Json::object();
    data["pillar"] = "pkg";
    data["verb"] = word;
    Hint hint = Hint::warn("PKG_VERB_NOT_YET_IMPLEMENTED", fmt::format("`pkg {}` is not wired up in this build yet", word))
                    .with_action("preview the planned pkg verbs")
                    .with_cmd("orik-wiki pkg --help");
    output::print_envelope("unavailable", data, Hints{std::move(hint)}, false);
}

template <class T>
constexpr const char* verb_name() {
    if constexpr (std::is_same_v<T, Add>) return "add";
    else if constexpr (std::is_same_v<T, Uninstall>) return "uninstall";
    else if constexpr (std::is_same_v<T, Update>) return "update";
    else if constexpr (std::is_same_v<T, Outdated>) return "outdated";
    else if constexpr (std::is_same_v<T, Link>) return "link";
    else if constexpr (std::is_same_v<T, Unlink>) return "unlink";
    else if constexpr (std::is_same_v<T, Audit>) return "audit";
    else if constexpr (std::is_same_v<T, Vouch>) return "vouch";
    else if constexpr (std::is_same_v<T, SecretsList>) return "secrets-list";
    else if constexpr (std::is_same_v<T, Ci>) return "ci";
    else if constexpr (std::is_same_v<T, Bootstrap>) return "bootstrap";
    else if constexpr (std::is_same_v<T, Search>) return "search";
    else if constexpr (std::is_same_v<T, Info>) return "info";
    else if constexpr (std::is_same_v<T, Changelog>) return "changelog";
    else if constexpr (std::is_same_v<T, View>) return "view";
    else if constexpr (std::is_same_v<T, Init>) return "init";
    else if constexpr (std::is_same_v<T, Build>) return "build";
    else if constexpr (std::is_same_v<T, Pack>) return "pack";
    else if constexpr (std::is_same_v<T, Lint>) return "lint";
    else if constexpr (std::is_same_v<T, Version>) return "version";
    else if constexpr (std::is_same_v<T, Publish>) return "publish";
    else if constexpr (std::is_same_v<T, Verify>) return "verify";
    else if constexpr (std::is_same_v<T, DistTag>) return "dist-tag";
    else if constexpr (std::is_same_v<T, Deprecate>) return "deprecate";
    else if constexpr (std::is_same_v<T, Notes>) return "notes";
    else return "?";
}

}  // namespace

void run(const PkgCommand& command, RavuClient& client) {
    std::visit(
        [&client](const auto& verb) {
            using T = std::decay_t<decltype(verb)>;
            if constexpr (std::is_same_v<T, Install>) {
                install::install(verb.args, client);
            } else if constexpr (std::is_same_v<T, List>) {
                install::list();
            } else if constexpr (std::is_same_v<T, Why>) {
                install::why(verb.reference);
            } else if constexpr (std::is_same_v<T, External>) {
                not_wired_up(verb.words.empty() ? std::string() : verb.words.front());
            } else {
                not_wired_up(verb_name<T>());
            }
        },
        command);
}

}  // namespace orik::commands::pkg
