// The skills root a verb delivers into, the changes it makes there until
// the installed state records them, and the settling of the changes killed
// runs left unrecorded.
#include <fcntl.h>
#include <sys/stat.h>

#include "access/held_place.hpp"
#include "access/open_below.hpp"
#include "access/others_entry.hpp"
#include "access/ownership.hpp"
#include "access/place_error.hpp"
#include "access/resolve_below.hpp"
#include "commands/pkg/change/skills_root.hpp"
#include "commands/pkg/change/swap_records.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/path_parts.hpp"

namespace orik::commands::pkg::change {

namespace fs = std::filesystem;

namespace {

// The tag of the run's private directory in the skills root.
constexpr const char* kSkillsTag = "skills";

// Whether anything stands at `name` in the open directory `dir`, a link as
// the link it is.
bool stands_in(int dir, const std::string& name) {
    // A name that cannot be opened for whatever reason counts as not standing, as does a directory
    // that is not open.
    return dir >= 0 && resolve_fd(dir, name, {.last = AtLast::kept, .flags = O_PATH});
}

}  // namespace

std::optional<BelowGiven> user_skills_root() {
    std::optional<fs::path> home = home_dir();
    if (!home) return std::nullopt;
    return BelowGiven{*home, ".claude/skills"};
}

std::vector<BelowGiven> beside_the_prefix() {
    std::optional<BelowGiven> root = user_skills_root();
    if (!root) return {};
    return {*root};
}

SkillsRoot::SkillsRoot() : given_(user_skills_root()) {
    if (given_) path_ = given_->path();
    look();
}

// Until a descriptor is held, each call looks afresh, so a root made since the last call is found.
// The duplicate is numbered 3 or higher, clear of the standard streams.
void SkillsRoot::look() {
    if (fd_ || !given_) return;
    held_ = std::make_unique<HeldPlace>(*given_);
    if (held_->exists()) fd_.reset(::fcntl(held_->get(), F_DUPFD_CLOEXEC, 3));
}

int SkillsRoot::fd() {
    look();
    if (refused()) refuse_others_entry(*held_, "skill");
    return fd_.get();
}

SkillsRoot::Standing SkillsRoot::standing(const std::string& name) {
    if (fd() < 0) return Standing::nothing;
    Resolved found = resolve_below(fd_.get(), name, {.links = Links::users_or_roots, .flags = O_PATH});
    if (found.link_owner) return Standing::theirs;
    // Only ENOENT leaves the name free. After another failure something may stand there, so it
    // does not count as nothing.
    if (!found) return found.error == ENOENT ? Standing::nothing : Standing::users;
    // The home's owner's entry is theirs to whom the root belongs: what a
    // run of root's with HOME kept delivered there was given to them.
    struct stat st{}, root{};
    if (::fstat(found.fd.get(), &st) != 0 || users_or_roots(st)) return Standing::users;
    // For root running on a skills root of uid 1001, an entry of uid 1001 is users and one of uid
    // 1002 is theirs. When the root's own fstat fails, the answer is theirs.
    return ::fstat(fd_.get(), &root) == 0 && root.st_uid == st.st_uid ? Standing::users : Standing::theirs;
}

const fs::path& SkillsRoot::known_path() const {
    if (!path_) throw Error("Could not determine skills directory: no home directory; set HOME");
    return *path_;
}

std::optional<std::string> SkillsRoot::delivered_to(const Json& entry) {
    if (const std::string* recorded = read::text_ptr(entry, kDeliveredTo)) return *recorded;
    return std::nullopt;
}

bool SkillsRoot::delivered_here(const Json& entry) const {
    std::optional<std::string> recorded = delivered_to(entry);
    // An entry that records no place counts as delivered here, even when no home directory is
    // known; one that records a place does not match then.
    if (!recorded) return true;
    if (!path_) return false;
    return plain_dir(*recorded) == plain_dir(*path_);
}

int SkillsRoot::made() {
    // Throws when there is no home directory. Past it path_ is set, and if fd() finds no root, its
    // look() has filled held_ for the making below.
    known_path();
    if (fd() >= 0) return fd_.get();
    const int held = with_context("making " + path_->string(), [&] { return held_->made(); });
    fd_.reset(::fcntl(held, F_DUPFD_CLOEXEC, 3));
    if (!fd_) throw_errno(errno);
    return fd_.get();
}

// Built once and then kept, on the descriptor open at that moment, so the root must be open before
// the first call: put makes it, drop has found an entry in it, and settle tests fd_.
SwapDir& SkillsRoot::swap_dir() {
    if (!swaps_) swaps_ = std::make_unique<SwapDir>(fd(), *path_, kSkillsTag, "skill");
    return *swaps_;
}

SwapDir& SkillsRoot::swaps() {
    SwapDir& dir = swap_dir();
    with_context("making a directory in " + path_->string(),
                 [&] { on_place(place(), [&] { dir.fd(); }, nullptr, true); });
    return dir;
}

Place SkillsRoot::place(const std::string& entry) { return Place{fd(), *path_, entry}; }

// Goes through look() and not fd(), so a refused root gives an empty Place here instead of
// reaching refuse_others_entry.
Place SkillsRoot::where_made() {
    look();
    if (!given_ || refused()) return Place{};
    if (fd_) return place();
    return held_->place();
}

void SkillsRoot::settle(const std::string& prefix, const Json& installed) {
    look();
    // Where no root is open there is nothing to settle, and none is made for it.
    if (fd_) settle_swaps(swap_dir(), prefix, installed);
}

std::set<std::string> SkillsRoot::changing() {
    look();
    return fd_ ? names_runs_are_changing(fd_.get(), kSkillsTag) : std::set<std::string>{};
}

SkillChange::SkillChange(SkillsRoot& root, std::string record) : root_(root), record_(std::move(record)) {}

// The root is made first because swaps() needs it open, and the new directory is filled before
// place() puts it at its name. The swap joins swaps_ last: if filling or placing throws, undo()
// and commit() do not see it.
void SkillChange::put(const std::string& name, const std::function<void(int dir)>& fill) {
    root_.made();
    auto swap = std::make_unique<Swap>(root_.swaps(), name, record_);
    fill(swap->make_dir());
    on_place(root_.place(name), [&] { swap->place(); });
    swaps_.push_back(std::move(swap));
}

void SkillChange::drop(const std::string& name) {
    // With nothing at the name no swap is made, so undo() and commit() have nothing to do for it.
    if (!stands_in(root_.fd(), name)) return;
    auto swap = std::make_unique<Swap>(root_.swaps(), name, record_);
    on_place(root_.place(name), [&] { swap->take(); });
    swaps_.push_back(std::move(swap));
}

std::vector<std::string> SkillChange::undo() {
    std::vector<std::string> kept;
    // Newest first, as one name may be changed twice: after put and then drop of the same name,
    // the drop must give back what put placed before the put itself is undone.
    for (auto it = swaps_.rbegin(); it != swaps_.rend(); ++it)
        if (std::optional<std::string> note = (*it)->undo()) kept.push_back(std::move(*note));
    return kept;
}

void SkillChange::park() {
    for (const std::unique_ptr<Swap>& swap : swaps_) swap->park();
}

std::vector<fs::path> SkillChange::commit() {
    std::vector<fs::path> stayed;
    // A swap that fails to commit does not stop the rest; its path is added to those returned.
    for (const std::unique_ptr<Swap>& swap : swaps_)
        if (!commit_swap(*swap)) stayed.push_back(swap->path());
    return stayed;
}

// Turns an Error into false, the same answer as for a swap where something stayed, so a failed
// removal does not fail a change already recorded. Exceptions of other types still pass through.
bool commit_swap(Swap& swap) {
    try {
        return swap.commit();
    } catch (const Error&) {
        return false;
    }
}

}  // namespace orik::commands::pkg::change
