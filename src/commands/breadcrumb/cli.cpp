// Command line of `breadcrumb`.
#include "commands/breadcrumb/breadcrumb.hpp"
#include "commands/cli_support.hpp"

namespace orik::commands::breadcrumb {
namespace {

// Shared by the four verbs that act on an existing breadcrumb, so that they name their argument
// alike.
void id_argument(CLI::App& app, std::string& id) { cli::positional(app, "id", id, "")->type_name("ID"); }

}  // namespace

// Each setup binds options to the fields of its verb's struct. The returned converter must be
// called after the parse, when those fields are filled.
std::function<BreadcrumbCommand()> define(CLI::App& group) {
    cli::Verbs<BreadcrumbCommand> verbs(group);
    verbs.add<List>("list", "List approved breadcrumbs on a page", [](CLI::App& app, List& v) {
        cli::reference(app, v.reference);
    });
    verbs.add<Post>("post", "Drop a breadcrumb on a page (pending until approved)", [](CLI::App& app, Post& v) {
        cli::reference(app, v.reference);
        cli::text(app, "--label", v.label, "", "LABEL")->required();
        cli::text(app, "--target-url", v.target_url, "", "TARGET_URL");
        // The accepted words come from the table that post_body() also uses through
        // category_word(), so a category added there is accepted here and sent under the same
        // word.
        std::vector<std::string> words;
        for (const auto& [value, word] : CATEGORY_WORDS) words.emplace_back(word);
        // The callback writes through a reference to `v`, which must therefore stay in place until
        // the parse is over. The local `words` may go sooner, as IsMember keeps its own copy. A
        // second --category is refused.
        app.add_option_function<std::string>(
               "--category",
               [&v](const std::string& word) {
                   // IsMember checks the word before this callback runs, so one entry matches.
                   // Without the option the category stays empty and is left out of the request.
                   for (const auto& [value, known] : CATEGORY_WORDS)
                       if (word == known) v.category = value;
               },
               "How this page relates to the target")
            ->type_name("CATEGORY")
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
            ->check(CLI::IsMember(words));
    });
    verbs.add<Approve>("approve", "Approve a pending breadcrumb (owner/admin)",
                       [](CLI::App& app, Approve& v) { id_argument(app, v.id); });
    verbs.add<Reject>("reject", "Reject a pending breadcrumb (owner/admin)",
                      [](CLI::App& app, Reject& v) { id_argument(app, v.id); });
    // One verb serves both directions: --remove sets a flag that toggle() later turns into a
    // DELETE instead of a POST. Pin works the same way.
    verbs.add<Follow>("follow", "Follow a breadcrumb to boost its rank (--remove to unfollow)",
                      [](CLI::App& app, Follow& v) {
                          id_argument(app, v.id);
                          cli::flag(app, "--remove", v.remove, "");
                      });
    verbs.add<Pin>("pin", "Pin a breadcrumb to the top (owner; --remove to unpin)", [](CLI::App& app, Pin& v) {
        id_argument(app, v.id);
        cli::flag(app, "--remove", v.remove, "");
    });
    return verbs.converter();
}

}  // namespace orik::commands::breadcrumb
