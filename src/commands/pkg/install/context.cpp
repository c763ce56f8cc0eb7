// What an install run sets up once for all its packages: the settled prefix
// it starts from, then the run itself, and the end of what it placed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "access/place_error.hpp"
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

// Puts the skills root and the owner directories of the recorded packages
// back in line with the installed state after a run that was killed, and
// removes what killed runs left there (SkillsRoot::settle, OwnerStages).
void settle_all_leftovers(core::state::HeldPrefix& prefix, const Json& installed, OwnerStages& stages,
                          SkillsRoot& skills) {
    skills.settle(installed);
    if (!installed.is_object()) return;
    for (const auto& [name, rec] : installed.items()) {
        std::optional<std::string> owner = read::text(rec, "owner");
        std::optional<std::string> slug = read::text(rec, "slug");
        // An entry edited to name a place outside its slot is left alone.
        if (!slug || core::state::unsafe_module_part(owner, *slug)) continue;
        int dir = prefix.owner_dir(owner, core::state::HeldPrefix::Reach::if_there);
        if (dir < 0) continue;
        stages.in(owner.value_or(""), dir, prefix.module_path(owner, *slug).parent_path(), installed);
    }
}

}  // namespace

SettledPrefix::SettledPrefix(core::state::HeldPrefix& prefix, std::optional<Json> installed)
    : prefix(prefix), installed(installed ? std::move(*installed) : prefix.load_installed()) {
    settle_all_leftovers(prefix, this->installed, stages, skills);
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

std::optional<orik::Refusal> whole_refusal(const Error& e, core::state::HeldPrefix& prefix, SkillsRoot& skills) {
    if (!e.refusal()) return std::nullopt;
    std::vector<Place> places = {Place{prefix.fd(), prefix.path()}};
    if (Place root = skills.where_made(); root.fd >= 0) places.push_back(std::move(root));
    return covering(*e.refusal(), places);
}

namespace {

// Whether the user may make and remove entries in the open directory `dir`,
// or nothing tells them they may not.
bool may_write_in(int dir) {
    return ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

}  // namespace

void refuse_unwritable(SettledPrefix& settled, const Json& entries) {
    core::state::HeldPrefix& prefix = settled.prefix;
    const Place whole{prefix.fd(), prefix.path()};
    std::vector<orik::Refusal> refused_here;
    auto judge = [&](const Place& at) {
        if (std::optional<orik::Refusal> refusal = refusal_at(at, &whole)) refused_here.push_back(std::move(*refusal));
    };
    if (!may_write_in(prefix.fd())) judge(whole);
    if (!may_write_in(prefix.cache())) judge(Place{prefix.cache(), prefix.cache_path()});
    const std::string cannot = fmt::format("cannot install into {}", prefix.path().string());
    for (const Json& entry : entries.is_array() ? entries : Json::array()) {
        std::optional<std::string> owner = read::text(entry, "owner");
        std::optional<std::string> slug = read::text(entry, "slug");
        if (!owner || owner->empty() || !slug || core::state::unsafe_module_part(owner, *slug)) continue;
        // Another user's link at an owner's name refuses as it stands.
        const int dir =
            with_context(cannot, [&] { return prefix.owner_dir(owner, core::state::HeldPrefix::Reach::to_act_on); });
        if (dir >= 0 && !may_write_in(dir)) judge(Place{dir, prefix.module_path(owner, *slug).parent_path()});
    }
    if (refused_here.empty()) return;
    // The lock, which the run goes on without (its warning said so), is
    // given back with the rest; one that is not there is made by the run.
    if (::faccessat(prefix.fd(), core::state::kInstallLockName, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        const std::size_t before = refused_here.size();
        judge(Place{prefix.fd(), prefix.path(), core::state::kInstallLockName});
        if (refused_here.size() > before) std::rotate(refused_here.begin(), refused_here.end() - 1, refused_here.end());
    }
    orik::Refusal one = covering(refused_here.front(), std::vector<orik::Refusal>(refused_here.begin() + 1, refused_here.end()));
    if (Place root = settled.skills.where_made(); root.fd >= 0) one = covering(std::move(one), std::vector<Place>{root});
    throw refused(std::move(one)).context(cannot);
}

namespace {

// The registry's key, a refusal to pin it told as the run's other places
// would be: the first refusal a run meets.
std::optional<core::crypto::RegistryKey> pinned_key(RavuClient& client, SettledPrefix& prefix) {
    try {
        return fetch_registry_key(client, prefix.prefix.pin_file());
    } catch (const Error& e) {
        if (std::optional<orik::Refusal> refusal = whole_refusal(e, prefix.prefix, prefix.skills))
            throw retold(e, *refusal);
        throw;
    }
}

}  // namespace

Run::Run(RavuClient& client, const Opts& opts, SettledPrefix prefix, std::optional<LockUpdate> lock)
    : client(client),
      opts(opts),
      prefix(prefix.prefix),
      key(pinned_key(client, prefix)),
      installed(std::move(prefix.installed)),
      lock(std::move(lock)),
      stages(std::move(prefix.stages)),
      skills(std::move(prefix.skills)) {}

void Placed::undo() {
    std::vector<std::string> kept;
    if (skills) kept = skills->undo();
    if (module)
        if (std::optional<std::string> note = module->undo()) kept.push_back(std::move(*note));
    for (const std::string& note : kept) output::note("warning: " + note);
}

void Placed::park() {
    if (skills) skills->park();
    if (module) module->park();
}

void finish_placed(Run& run, bool recorded) {
    // Newest first, each dropped as soon as it is done with: opened again to
    // be undone or removed, one at a time.
    while (!run.placed.empty()) {
        if (!recorded) run.placed.back().undo();
        // What was replaced, or taken away, goes with the swaps.
        run.placed.pop_back();
    }
}

}  // namespace orik::commands::pkg::install
