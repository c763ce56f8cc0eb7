// Install options and the package map.
#include <algorithm>

#include "commands/pkg/install/internal.hpp"
#include "util/env.hpp"

namespace orik::commands::pkg::install {
namespace {

// The install switches count only for the exact value "1".
bool switch_on(const char* name) {
    auto value = env_text(name);
    return value && *value == "1";
}

}  // namespace

Opts Opts::from_args(const InstallArgs& args) {
    Opts o{static_cast<const InstallFlags&>(args)};
    o.allow_unsigned = o.allow_unsigned || switch_on("ORIKPKG_ALLOW_UNSIGNED");
    o.allow_sudo = o.allow_sudo || switch_on("ORIKPKG_ALLOW_SUDO") || switch_on("ORIK_RAVU_ALLOW_SUDO");
    o.ignore_scripts = o.ignore_scripts || switch_on("ORIKPKG_IGNORE_SCRIPTS");
    return o;
}

void PackageMap::insert(const std::string& name, std::string spec) {
    for (auto& [key, value] : entries_)
        if (key == name) {
            value = std::move(spec);
            return;
        }
    entries_.emplace_back(name, std::move(spec));
}

bool PackageMap::remove(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
    if (it == entries_.end()) return false;
    if (it != entries_.end() - 1) *it = std::move(entries_.back());
    entries_.pop_back();
    return true;
}

bool PackageMap::contains(const std::string& name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == name; });
}

Json PackageMap::to_json() const {
    Json out = Json::object();
    for (const auto& [name, spec] : entries_) out[name] = spec;
    return out;
}

}  // namespace orik::commands::pkg::install
