// Command line of `auth`.
#include "commands/auth/auth.hpp"
#include "commands/cli_support.hpp"

namespace orik::commands::auth {

// Registers each verb on `group` with a setup that binds its options to fields of the verb's own
// struct. No value is read here: the returned converter yields the AuthCommand, and the top-level
// parser calls it once the line has been parsed.
std::function<AuthCommand()> define(CLI::App& group) {
    cli::Verbs<AuthCommand> verbs(group);
    verbs.add<Token>("token", "Show or set the API token", [](CLI::App& app, Token& v) {
        cli::text(app, "--set", v.set, "Set the token (writes to config)", "SET");
    });
    verbs.add<Login>("login", "Mint a single-use magic link that logs a browser in as you", [](CLI::App& app, Login& v) {
        cli::text(app, "--next", v.next, "Deep-link after login: a same-origin path (/orik/my-page)", "NEXT");
        // Nothing here stops --next and --page from being given together; login() then takes the
        // deep link from --page.
        cli::text(app, "--page", v.page,
                  "A page (<owner>/<slug>) to return BOTH urls for: what the public sees and what you see logged in, "
                  "for diffing the two without juggling browser profiles",
                  "PAGE");
        cli::flag(app, "--open", v.open,
                  "Mint AND open: drive the logged-in URL into a Pellion webview tab (proxy mode off) in one step "
                  "instead of hand-rolling orik-cli calls");
        // Records the present value of v.tab as the default shown in the help.
        cli::text(app, "--tab", v.tab, "Webview tab name for --open (reuses a matching tab; default \"Ravu\")", "TAB")
            ->capture_default_str();
    });
    verbs.add<Logout>("logout", "Clear the stored token", [](CLI::App&, Logout&) {});
    return verbs.converter();
}

}  // namespace orik::commands::auth
