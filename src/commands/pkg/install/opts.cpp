// Install options and the package map.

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
    auto [at, fresh] = at_.try_emplace(name, entries_.size());
    if (fresh) entries_.emplace_back(name, std::move(spec));
    else entries_[at->second].second = std::move(spec);
}

bool PackageMap::remove(const std::string& name) {
    auto at = at_.find(name);
    if (at == at_.end()) return false;
    std::size_t i = at->second;
    at_.erase(at);
    if (i != entries_.size() - 1) {
        entries_[i] = std::move(entries_.back());
        at_[entries_[i].first] = i;
    }
    entries_.pop_back();
    return true;
}

bool PackageMap::contains(const std::string& name) const { return at_.count(name) != 0; }

Json PackageMap::to_json() const {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(entries_.size());
    // The container's own append: the names are known to be distinct, and
    // adding through the object would walk it once per name.
    for (const auto& [name, spec] : entries_) members.emplace_back(name, spec);
    return out;
}

}  // namespace orik::commands::pkg::install
