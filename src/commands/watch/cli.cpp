// Command line of `watch`.
#include "commands/cli_support.hpp"
#include "commands/watch/watch.hpp"

namespace orik::commands::watch {

std::function<Watch()> define(CLI::App& app) {
    // Shared because the options refer to these fields during parsing, after define has returned;
    // the reader's copy of the pointer keeps them alive.
    auto args = std::make_shared<Watch>();
    cli::reference(app, args->reference);
    auto* all = cli::flag(app, "--all", args->all, "Watch everything (issues, comments, closes)");
    auto* ignore = cli::flag(app, "--ignore", args->ignore, "Never notify for this page");
    auto* reset = cli::flag(app, "--default", args->default_,
                            "Reset to the default level (participating: @mentions + threads you're in)");
    // Three exclusions cover each pair of the three flags, which run relies on.
    all->excludes(ignore)->excludes(reset);
    ignore->excludes(reset);
    return [args] { return *args; };
}

}  // namespace orik::commands::watch
