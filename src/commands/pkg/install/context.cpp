// What an install run sets up once for all its packages, and what it finds
// in its way before it changes anything.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "commands/pkg/install/fetched.hpp"
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

LockUpdate::LockUpdate(const Json& lock) {
    if (const Json* p = read::member(lock, "packages")) packages = change::Records(*p);
    if (const Json* a = read::array(lock, "resolved")) resolved = *a;
    if (const Json* a = read::array(lock, "order")) order = *a;
}

Run::Run(RavuClient& client, const Opts& opts, core::state::HeldPrefix& prefix, std::optional<LockUpdate> lock,
         std::optional<Json> installed)
    : Session(prefix, std::move(installed)), client(client), opts(opts), lock(std::move(lock)) {}

namespace {

// Whether the user may make and remove entries in the open directory `dir`,
// or nothing tells them they may not.
bool may_write_in(int dir) {
    return ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

}  // namespace

void refuse_unwritable(Run& run, const Json& entries) {
    core::state::HeldPrefix& prefix = run.prefix;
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
        if (dir < 0) continue;
        const fs::path module = prefix.module_path(owner, *slug);
        if (!may_write_in(dir)) judge(Place{dir, module.parent_path()});
        // A module replaced by another version is taken apart, which its
        // own write bit allows; the same version again leaves it standing.
        const Entry x = read_entry(entry);
        if (const std::string* recorded = run.installed.version(x.name); recorded && *recorded == x.version) continue;
        const UniqueFd standing = open_dir_in(dir, slug->c_str());
        if (standing && !may_write_in(standing.get())) judge(Place{standing.get(), module});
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
    orik::Refusal one =
        covering(refused_here.front(), std::vector<orik::Refusal>(refused_here.begin() + 1, refused_here.end()));
    if (Place root = run.skills.where_made(); root.fd >= 0) one = covering(std::move(one), std::vector<Place>{root});
    throw refused(std::move(one)).context(cannot);
}

}  // namespace orik::commands::pkg::install
