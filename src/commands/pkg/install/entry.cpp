// `pkg install`: lock, options, package map, run; and the printing of a run's
// outcome, which the other verbs built on a run share.
#include <cstdio>

#include "commands/common.hpp"
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

// Builds a package map, runs the installer over it under the install lock and prints what came of
// it. References given on the command line fill the map directly; without any, it is rebuilt from
// the installed state, and that same reading is passed on to the run. The order is fixed: the
// prefix is held first, with the owners the references name, then its lock is taken, and only then
// is the installed state read. The printing half turns any of the three outcomes into an error,
// JSON or plain text.
std::vector<std::string> owners_named(const std::vector<std::string>& refs) {
    std::vector<std::string> owners;
    for (const std::string& ref : refs)
        if (std::optional<std::string> owner = common::split_ref(common::parse_slug_spec(ref).name).first)
            owners.push_back(std::move(*owner));
    return owners;
}

void install(InstallArgs args, RavuClient& client) {
    // The owners are taken from args.refs here, while args is still whole: the last statement
    // moves it away.
    core::state::HeldPrefix prefix(change::beside_the_prefix(), owners_named(args.refs));
    core::state::acquire_install_lock(prefix);
    install(std::move(args), client, prefix);
}

void install(InstallArgs args, RavuClient& client, core::state::HeldPrefix& prefix) {
    Opts opts = Opts::from_args(args);

    PackageMap packages;
    std::optional<Json> installed_read;
    if (!args.refs.empty()) {
        for (const std::string& ref : args.refs) {
            common::SlugSpec spec = common::parse_slug_spec(ref);
            packages.insert(spec.name, spec.version);
        }
    } else {
        Json& installed = installed_read.emplace(prefix.load_installed());
        if (installed.is_object()) {
            if (installed.empty()) {
                Json data = Json::object();
                data["installed"] = Json::array();
                data["note"] = "nothing to install";
                output::emit(data);
                return;
            }
            for (const auto& [name, entry] : installed.items()) {
                packages.insert(name, read::text_or(entry, "version", "latest"));
            }
        }
    }
    print_run(run_install(std::move(packages), client, opts, nullptr, prefix, std::move(installed_read)));
}

void print_run(const RunOutcome& outcome) {
    // output::fail must not return: a Refused outcome that went on would make the
    // std::get<Installed> below throw.
    if (const auto* refused = std::get_if<Refused>(&outcome))
        output::fail(output::failure_data(refused->status, refused->body), refused->hints);
    if (const auto* skipped = std::get_if<AllSkipped>(&outcome)) {
        Json data = Json::object();
        data["updated"] = Json::array();
        // The key is left out, rather than given as an empty list, when the registry named no
        // packages.
        if (skipped->skipped) data["skipped"] = *skipped->skipped;
        output::emit(data, skipped->hints);
        return;
    }
    const auto& done = std::get<Installed>(outcome);
    if (output::json_mode()) {
        Json data = Json::object();
        data["installed"] = done.rows;
        data["count"] = done.rows.size();
        output::emit(data, done.hints);
        return;
    }
    // The result goes to standard output and the hints to standard error; flushing in between
    // keeps them in that order on a shared terminal.
    std::fputs(fmt::format("{} package(s) installed. (run: orik-wiki pkg list)\n", done.rows.size()).c_str(), stdout);
    std::fflush(stdout);
    for (const Hint& h : output::with_kept_advice(done.hints)) std::fputs((h.render_human() + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace orik::commands::pkg::install
