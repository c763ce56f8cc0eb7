// What an install run sets up once for all its packages: the settled prefix
// it starts from, then the run itself.
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

namespace {

// The installed state a run starts from, once the prefix exists: the
// caller's when it has just read it under the install lock.
Json starting_state(std::optional<Json> installed) {
    core::state::ensure_prefix();
    return installed ? std::move(*installed) : core::state::load_installed();
}

// Puts the prefix back in line with the installed state after a run that
// was killed (see Leftovers::settle).
void settle_all_leftovers(const Json& installed, Leftovers& leftovers) {
    if (!installed.is_object()) return;
    for (const auto& [name, rec] : installed.items()) {
        std::optional<std::string> owner = read::text(rec, "owner");
        std::optional<std::string> slug = read::text(rec, "slug");
        std::optional<std::string> version = read::text(rec, "version");
        // An entry edited to name a place outside its slot is left alone.
        if (!slug || !version || core::state::unsafe_module_part(owner, *slug)) continue;
        leftovers.settle(core::state::module_dir_for(owner, *slug), *version);
    }
}

}  // namespace

SettledPrefix::SettledPrefix(std::optional<Json> installed) : installed(starting_state(std::move(installed))) {
    settle_all_leftovers(this->installed, leftovers);
}

Records::Records(Json records) : records_(std::move(records)) {
    if (!records_.is_object()) return;
    for (const auto& [name, record] : records_.items())
        if (const std::string* v = read::text_ptr(record, "version")) versions_.emplace(name, *v);
}

const Json* Records::find(const std::string& name) const { return read::member(records_, name); }

const std::string* Records::version(const std::string& name) const {
    auto found = versions_.find(name);
    return found == versions_.end() ? nullptr : &found->second;
}

void Records::put(const std::string& name, Json record) {
    if (!records_.is_object()) return;
    if (const std::string* v = read::text_ptr(record, "version")) versions_[name] = *v;
    else versions_.erase(name);
    records_[name] = std::move(record);
}

Json Records::take() {
    versions_.clear();
    return std::exchange(records_, Json(nullptr));
}

LockUpdate::LockUpdate(const Json& lock) {
    if (const Json* p = read::member(lock, "packages")) packages = Records(*p);
    if (const Json* a = read::array(lock, "resolved")) resolved = *a;
    if (const Json* a = read::array(lock, "order")) order = *a;
}

Run::Run(RavuClient& client, const Opts& opts, SettledPrefix prefix, std::optional<LockUpdate> lock)
    : client(client),
      opts(opts),
      key(fetch_registry_key(client)),
      installed(std::move(prefix.installed)),
      lock(std::move(lock)),
      leftovers(std::move(prefix.leftovers)),
      skills_root(user_skills_root()) {}

void Run::make_dirs(const std::filesystem::path& dir) {
    if (made_.count(dir.string())) return;
    create_dirs(dir);
    made_.insert(dir.string());
}

}  // namespace orik::commands::pkg::install
