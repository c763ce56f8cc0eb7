// What an install run sets up once for all its packages, and what it finds
// in its way before it changes anything.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "access/place_error.hpp"
#include "commands/pkg/install/internal.hpp"
#include "core/state.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::install {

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

// The directory `name` in the open directory `dir`, where a directory stands
// there (a link is moved as itself, whoever may write where it leads).
UniqueFd directory_in(int dir, const std::string& name) {
    return resolve_fd(dir, name,
                      {.links = Links::users_or_roots, .last = AtLast::kept, .flags = O_PATH | O_DIRECTORY});
}

// What an install of another version of an installed package moves aside:
// its module directory and the skills it delivered into this home, each a
// directory that must be the user's to write in to be moved out of its
// parent. Another user's run (root's with HOME kept) may have made them
// theirs; they are judged with the rest, so that one round of advice covers
// them too.
template <class Judge>
void judge_replaced(Run& run, int owner_dir, const std::string& owner, const std::string& slug,
                    const std::optional<std::string>& name, const std::optional<std::string>& version, Judge& judge) {
    const Json* before = name ? run.installed.find(*name) : nullptr;
    if (!before || !before->is_object() || read::flag(*before, "linked")) return;
    if (version && read::text(*before, "version") == version) return;
    auto judge_dir = [&](int in, const std::string& entry, const std::filesystem::path& shown, bool in_prefix) {
        if (UniqueFd fd = directory_in(in, entry); fd && !may_write_in(fd.get()))
            judge(Place{fd.get(), shown}, in_prefix);
    };
    judge_dir(owner_dir, slug, run.prefix.module_path(owner, slug), true);
    if (!run.skills.delivered_here(*before) || run.skills.fd() < 0) return;
    for (const std::string& skill : read::strings(read::member(*before, "delivered_skills"))) {
        if (skill.empty() || skill == "." || skill == ".." || skill.find('/') != std::string::npos) continue;
        judge_dir(run.skills.fd(), skill, *run.skills.path() / skill, false);
    }
}

}  // namespace

void refuse_unwritable(Run& run, const Json& entries) {
    core::state::HeldPrefix& prefix = run.prefix;
    const Place whole{prefix.fd(), prefix.path()};
    std::vector<orik::Refusal> refused_here;
    // What lies outside the prefix (the skills directory) is told as itself.
    auto judge = [&](const Place& at, bool in_prefix = true) {
        if (std::optional<orik::Refusal> refusal = refusal_at(at, in_prefix ? &whole : nullptr))
            refused_here.push_back(std::move(*refusal));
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
        if (dir >= 0)
            judge_replaced(run, dir, *owner, *slug, read::text(entry, "name"), read::text(entry, "version"), judge);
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
