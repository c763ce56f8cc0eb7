// `pkg install`: lock, options, package map, run.
#include "commands/common.hpp"
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "output.hpp"

namespace orik::commands::pkg::install {

void install(InstallArgs args, RavuClient& client) {
    core::state::acquire_install_lock();
    Opts opts = Opts::from_args(args);

    PackageMap packages;
    std::optional<Json> installed_read;
    if (!args.refs.empty()) {
        for (const std::string& ref : args.refs) {
            common::SlugSpec spec = common::parse_slug_spec(ref);
            packages.insert(spec.name, spec.version);
        }
    } else {
        Json& installed = installed_read.emplace(core::state::load_installed());
        if (installed.is_object()) {
            if (installed.empty()) {
                Json data = Json::object();
                data["installed"] = Json::array();
                data["note"] = "nothing to install";
                output::emit(data);
                return;
            }
            for (const auto& [name, entry] : installed.items()) {
                bool has_version = entry.is_object() && entry.contains("version") && entry["version"].is_string();
                packages.insert(name, has_version ? entry["version"].get<std::string>() : "latest");
            }
        }
    }
    run_install(std::move(packages), client, opts, nullptr, std::move(installed_read));
}

}  // namespace orik::commands::pkg::install
