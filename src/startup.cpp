#include "startup.hpp"

#include <algorithm>

#include "commands/alias.hpp"
#include "commands/command.hpp"
#include "commands/run.hpp"
#include "config.hpp"
#include "help/render.hpp"
#include "output.hpp"

namespace orik::startup {

namespace {

bool json_mode_from(const std::vector<std::string>& words) {
    if (std::find(words.begin(), words.end(), "--json") != words.end()) return true;
    auto env = env_var("ORIK_RAVU_JSON");
    return env && (*env == "true" || *env == "1");
}

}  // namespace

void run(const std::string& program, std::vector<std::string> words) {
    words = commands::alias::expand(std::move(words));
    // Help pages and unknown commands are answered before anything else runs.
    if (std::optional<int> status = help::maybe_handle(words)) output::exit_process(*status);
    output::JSON_MODE.store(json_mode_from(words), std::memory_order_relaxed);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), words.begin(), words.end());
    commands::Cli cli = commands::parse_from(argv);

    // Seam: the usage report starts here and is waited for (at most 1.5 s) below.
    try {
        commands::run(std::move(cli));
    } catch (const Error& e) {
        output::print_error_and_exit(e);
    } catch (const std::exception& e) {
        output::print_error_and_exit(Error(e.what()));
    }
    output::exit_process(0);
}

}  // namespace orik::startup
