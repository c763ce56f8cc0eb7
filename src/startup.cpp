#include "startup.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "commands/alias/alias.hpp"
#include "commands/command.hpp"
#include "commands/run.hpp"
#include "config.hpp"
#include "help/render.hpp"
#include "output.hpp"
#include "telemetry.hpp"
#include "util/env.hpp"

namespace orik::startup {

namespace {

bool json_mode_from(const std::vector<std::string>& words) {
    if (std::find(words.begin(), words.end(), "--json") != words.end()) return true;
    auto env = env_text("ORIK_RAVU_JSON");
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

    // The usage report runs beside the command; once the command is done it
    // gets at most 1.5 s more, and its outcome never matters.
    std::future<void> report = telemetry::start_report();
    std::optional<Error> failure;
    try {
        commands::run(std::move(cli));
    } catch (const Error& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = Error(e.what());
    }
    report.wait_for(std::chrono::milliseconds(1500));
    if (failure) output::print_error_and_exit(*failure);
    output::exit_process(0);
}

}  // namespace orik::startup
