// `pkg update` (a sweep to the latest versions) and `pkg ci` (a replay of
// the lock file without resolving again).
#include "commands/common.hpp"
#include "commands/pkg/flows.hpp"
#include "commands/pkg/install/install.hpp"
#include "commands/pkg/install/skills.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg {

void update(const std::vector<std::string>& refs, RavuClient& client) {
    core::state::HeldPrefix prefix(change::beside_the_prefix(), install::owners_named(refs));
    // The lock is taken before the installed state is read, so a run that takes the same lock
    // cannot change that state between this read and the install built on it.
    core::state::acquire_install_lock(prefix);
    install::Opts opts = install::Opts::from_args(install::InstallArgs{});
    Json installed = prefix.load_installed();

    install::PackageMap packages;
    if (!refs.empty()) {
        // Only the parsed name is kept, so whatever else the reference carries, the package is
        // asked for at "latest". A name missing from the installed state is not stopped here and
        // goes on to run_install like the others.
        for (const std::string& ref : refs) packages.insert(common::parse_slug_spec(ref).name, "latest");
    } else {
        for (const auto& [name, entry] : installed.items()) packages.insert(name, "latest");
    }
    if (packages.empty()) {
        output::emit(Json{{"updated", Json::array()}, {"note", "nothing installed to update"}});
        return;
    }

    // Covers each installed package with a text version, not just those named in `refs`. It has to
    // be filled before `installed` is moved into run_install below.
    install::PreviousVersions previous;
    for (const auto& [name, entry] : installed.items())
        if (auto version = read::text(entry, "version")) previous.emplace(name, *version);
    install::print_run(install::run_install(std::move(packages), client, opts, &previous, prefix, std::move(installed)));
}

void ci(RavuClient& client) {
    core::state::HeldPrefix prefix(change::beside_the_prefix());
    core::state::acquire_install_lock(prefix);
    std::optional<Json> lock = prefix.load_lock();
    if (!lock) bail("no .lock.json found. Run `orik-wiki pkg install` first to create a lockfile.");
    // A missing list, a value of another type and an empty array all stop here, so replay is
    // reached only with at least one resolved entry.
    const Json* resolved = read::member(*lock, "resolved");
    if (!resolved || !resolved->is_array() || resolved->empty()) bail(".lock.json has no resolved packages to replay.");

    install::Replayed replayed =
        install::replay(*lock, client, install::Opts::from_args(install::InstallArgs{}), prefix);
    output::emit(Json{{"replayed", replayed.count}, {"from", "lockfile"}}, std::move(replayed.hints));
}

}  // namespace orik::commands::pkg
