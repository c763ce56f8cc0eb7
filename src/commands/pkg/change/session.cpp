// A verb's changes to the prefix: the settle it starts from, what it keeps
// until the installed state records it, and the commit.
#include "commands/pkg/change/session.hpp"

#include "access/dir_list.hpp"
#include "access/entry_identity.hpp"
#include "access/open_below.hpp"
#include "access/private_dir.hpp"
#include "access/place_error.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "core/state.hpp"
#include "output.hpp"
#include "util/json_read.hpp"

namespace orik::commands::pkg::change {

namespace fs = std::filesystem;

bool Placed::undo() {
    std::vector<std::string> kept;
    if (skills) kept = skills->undo();
    if (module)
        if (std::optional<std::string> note = module->undo()) kept.push_back(std::move(*note));
    for (const std::string& note : kept) output::note("warning: " + note);
    return kept.empty();
}

void Placed::park() {
    if (skills) skills->park();
    if (module) module->park();
}

std::vector<fs::path> Placed::commit() {
    std::vector<fs::path> stayed;
    if (module && !commit_swap(*module)) stayed.push_back(module->path());
    if (skills)
        for (fs::path& path : skills->commit()) stayed.push_back(std::move(path));
    return stayed;
}

Session::Session(core::state::HeldPrefix& prefix, std::optional<Json> installed)
    : prefix(prefix),
      installed(installed ? std::move(*installed) : prefix.load_installed()),
      identity_(entry_identity(prefix.fd(), "").value_or("")) {
    const Json& state = this->installed.json();
    skills.settle(identity_, state);
    // The owner directories the records name, and the module directories
    // of the packages they record without an owner, in the prefix itself.
    std::set<std::string> owners, modules;
    if (state.is_object())
        for (const auto& [name, rec] : state.items()) {
            std::optional<std::string> owner = read::text(rec, "owner");
            std::optional<std::string> slug = read::text(rec, "slug");
            // An entry edited to name a place outside its slot is left alone.
            if (!slug || core::state::unsafe_module_part(owner, *slug)) continue;
            if (owner.value_or("").empty()) modules.insert(*slug);
            else owners.insert(*owner);
            int dir = prefix.owner_dir(owner, core::state::HeldPrefix::Reach::if_there);
            if (dir < 0) continue;
            stage(owner, dir, prefix.module_path(owner, *slug).parent_path());
        }
    settle_unrecorded(owners, modules);
}

void Session::settle_unrecorded(const std::set<std::string>& owners, const std::set<std::string>& modules) {
    // A run killed installing an owner's first package, or after it had
    // recorded the owner's last one gone, left a stage no record leads to:
    // its own records tell what becomes of it. Only directories that hold a
    // stage are held on to.
    auto holds_stage = [](int dir) {
        for (const DirEntry& e : list_sorted_in(dir))
            if (e.kind == EntryKind::directory && is_private_dir_name(e.name, kStageTag)) return true;
        return false;
    };
    if (modules.empty() && holds_stage(prefix.fd())) stage(std::nullopt, prefix.fd(), prefix.path());
    for (const DirEntry& e : list_sorted_in(prefix.fd())) {
        // A module directory in the prefix itself is no owner's.
        if (e.kind != EntryKind::directory || owners.count(e.name) || modules.count(e.name) ||
            core::state::unsafe_module_part(e.name, "module"))
            continue;
        if (UniqueFd dir = open_own_dir_in(prefix.fd(), e.name.c_str()); !dir || !holds_stage(dir.get())) continue;
        int dir = prefix.owner_dir(e.name, core::state::HeldPrefix::Reach::if_there);
        if (dir >= 0) stage(e.name, dir, prefix.path() / e.name);
    }
}

SwapDir& Session::stage(const std::optional<std::string>& owner, int dir, const fs::path& shown) {
    return stages_.in(owner.value_or(""), dir, shown, identity_, installed.json());
}

std::string Session::record(const std::string& package) const {
    return change_record(identity_, package, installed.find(package));
}

std::optional<orik::Refusal> Session::whole_refusal(const Error& e) {
    if (!e.refusal()) return std::nullopt;
    std::vector<Place> places = {Place{prefix.fd(), prefix.path()}};
    if (Place root = skills.where_made(); root.fd >= 0) places.push_back(std::move(root));
    return covering(*e.refusal(), places);
}

void Session::keep(Placed placed) {
    if (!placed.module && !placed.skills) return;
    placed.park();
    placed_.push_back(std::move(placed));
}

bool Session::undo() {
    // Newest first, each dropped as soon as it is done with: opened again to
    // be undone, one at a time.
    bool all_back = true;
    while (!placed_.empty()) {
        all_back = placed_.back().undo() && all_back;
        placed_.pop_back();
    }
    return all_back;
}

std::vector<fs::path> Session::commit(const Json& state) {
    try {
        prefix.save_installed(state);
    } catch (const Error& e) {
        // The state records what the disk held before the verb: so does the
        // disk again.
        const bool all_back = undo();
        throw Unrecorded(e, all_back);
    }
    return commit();
}

std::vector<fs::path> Session::commit() {
    std::vector<fs::path> stayed;
    for (Placed& placed : placed_)
        for (fs::path& path : placed.commit()) stayed.push_back(std::move(path));
    placed_.clear();
    return stayed;
}

}  // namespace orik::commands::pkg::change
