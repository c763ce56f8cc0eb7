// The `pkg` dispatcher: one branch per verb.
#include "commands/pkg/pkg.hpp"

#include <type_traits>

#include "commands/pkg/install/install.hpp"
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
            } else if constexpr (std::is_same_v<T, External>) {
                not_wired_up(verb.words.empty() ? std::string() : verb.words.front());
            } else {
                not_wired_up(std::string(VERB_WORDS[command.index()]));
            }
        },
        command);
}

}  // namespace orik::commands::pkg
