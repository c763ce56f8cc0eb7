// The skills root a run delivers into, the changes a run makes there until
// the installed state records them, and the settling of the changes killed
// runs left unrecorded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/entry_identity.hpp"
#include "access/held_place.hpp"
#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/regular_file.hpp"
#include "commands/pkg/install/skills.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/number.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkTag = "skills";

// A change's directory in the run's private one: "for" records the package
// and its recorded version, "new" holds units being built, "placed" which
// directory each unit put in the root is, "old" what the change moved out
// of the root, and "gone" what an undo took away.
constexpr const char* kFor = "for";
constexpr const char* kNew = "new";
constexpr const char* kPlaced = "placed";
constexpr const char* kOld = "old";
constexpr const char* kGone = "gone";

bool stands_in(int dir, const std::string& name, int follow = AT_SYMLINK_NOFOLLOW) {
    struct stat st{};
    return dir >= 0 && ::fstatat(dir, name.c_str(), &st, follow) == 0;
}

// Moves `name` of `from` into `into` under the same name, unless something
// has that name there already: 0 or the system error number.
int move_to(int from, const std::string& name, int into) { return rename_new(from, name.c_str(), into, name.c_str()); }

// The record "for" of a change: the package and the version the installed
// state named for it before the change (null: none).
Json change_record(const std::string& package, const std::optional<std::string>& version) {
    return Json::array({package, version ? Json(*version) : Json(nullptr)});
}

// Whether the installed state still records the package as it stood before
// the change `record` describes: the run that made it never recorded what
// it delivered. One of another form is a change of no run of this program.
bool unrecorded(const Json& installed, const Json& record) {
    if (!record.is_array() || record.size() != 2 || !record[0].is_string()) return false;
    const Json* entry = read::member(installed, record[0].get<std::string>());
    const std::string* version = entry ? read::text_ptr(*entry, "version") : nullptr;
    if (record[1].is_null()) return entry == nullptr;
    return record[1].is_string() && version && *version == record[1].get<std::string>();
}

// The names in the open directory `dir`'s directory `name`, with that
// directory; nothing when it is not there.
struct Listed {
    UniqueFd dir;
    std::vector<DirEntry> entries;
};
Listed listed_in(int dir, const char* name) {
    Listed listed{open_own_dir_in(dir, name), {}};
    if (listed.dir) listed.entries = list_sorted_in(listed.dir.get());
    return listed;
}

// The directory "gone" of the change's directory `change`, made when
// missing; none when it cannot be. An undo that cannot take a unit away
// leaves it in place rather than fail over the failure it undoes.
UniqueFd gone_dir(int change) {
    ::mkdirat(change, kGone, 0700);
    return open_own_dir_in(change, kGone);
}

// Undoes the change a killed run left in `change` (a directory of its
// private one): the units it placed that still stand in the root go, and
// what it moved out of the root comes back where nothing has its name.
// What stays goes with the killed run's directory.
void undo_killed(int root, int change) {
    Listed placed = listed_in(change, kPlaced);
    UniqueFd gone = placed.entries.empty() ? UniqueFd() : gone_dir(change);
    for (const DirEntry& unit : placed.entries) {
        std::optional<std::string> was = link_target(placed.dir.get(), unit.name);
        // Only the very directory the run placed: one the user put there
        // since is theirs.
        if (was && entry_identity(root, unit.name) == was) move_to(root, unit.name, gone.get());
    }
    Listed old = listed_in(change, kOld);
    for (const DirEntry& entry : old.entries) move_to(old.dir.get(), entry.name, root);
}

}  // namespace

std::optional<fs::path> user_skills_root() {
    std::optional<fs::path> home = home_dir();
    if (!home) return std::nullopt;
    return *home / ".claude" / "skills";
}

SkillsRoot::SkillsRoot() : path_(user_skills_root()) {
    if (path_) fd_ = open_dir(*path_);
}

int SkillsRoot::fd() {
    // One made meanwhile (by a package's install script, say) is found.
    if (!fd_ && path_) fd_ = open_dir(*path_);
    return fd_.get();
}

bool SkillsRoot::has(const std::string& name) { return stands_in(fd(), name, 0); }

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
    if (!recorded) return true;
    if (!path_) return false;
    return plain_dir(*recorded) == plain_dir(*path_);
}

int SkillsRoot::made() {
    if (fd() >= 0) return fd_.get();
    HeldPlace place(known_path());
    const int held = with_context("making " + path_->string(), [&] { return place.made(); });
    fd_.reset(::fcntl(held, F_DUPFD_CLOEXEC, 3));
    if (!fd_) throw_errno(errno);
    return fd_.get();
}

int SkillsRoot::work() {
    if (!work_)
        work_ = with_context("making a directory in " + path_->string(), [&] {
            return on_place(place(), [&] { return std::make_unique<PrivateDir>(fd(), *path_, kWorkTag); }, nullptr,
                            true);
        });
    return work_->fd();
}

Place SkillsRoot::place(const std::string& entry) { return Place{fd(), *path_, entry}; }

UniqueFd SkillsRoot::fresh_dir(std::string* name) {
    // Only this run makes anything in its private directory: a number of its
    // own is never taken.
    std::string number = std::to_string(made_dirs_++);
    UniqueFd made = make_dir_in(work(), number.c_str());
    if (name) *name = std::move(number);
    return made;
}

std::vector<std::string> SkillsRoot::remove(const std::vector<std::string>& names) {
    std::vector<std::string> stayed;
    for (const std::string& name : names) {
        if (!is_name_below(name) || !stands_in(fd(), name)) continue;
        try {
            // Under a name of its own there: two packages may have named one skill.
            std::string held;
            UniqueFd gone = fresh_dir(&held);
            if (move_to(fd(), name, gone.get()) == 0) {
                if (work_->remove(held)) continue;
                // What could not go is put back where the state records it.
                move_to(gone.get(), name, fd());
            }
        } catch (const Error&) {
            // No private directory in the root: the skill stays.
        }
        stayed.push_back(name);
    }
    return stayed;
}

void SkillsRoot::settle(const Json& installed) {
    int root = fd();
    if (root < 0) return;
    // None where others may rename the user's entries (see ended_run_dirs).
    for (const EndedPrivateDir& killed : ended_private_dirs(root, kWorkTag)) {
        // Its changes newest first, as the run would have undone them.
        std::vector<std::pair<std::int64_t, std::string>> changes;
        for (DirEntry& e : list_sorted_in(killed.fd.get()))
            if (std::optional<std::int64_t> n = parse_decimal_i64(e.name); n && *n >= 0)
                changes.emplace_back(*n, std::move(e.name));
        std::sort(changes.rbegin(), changes.rend());
        for (const auto& numbered : changes) {
            UniqueFd change = open_own_dir_in(killed.fd.get(), numbered.second.c_str());
            std::optional<std::string> record =
                change ? read_regular_file(change.get(), kFor) : std::optional<std::string>();
            // A removal's directory, or a change killed before it moved
            // anything; what is not put back goes with the killed run's
            // directory.
            if (!record || !unrecorded(installed, parse_or_discarded(*record))) continue;
            undo_killed(root, change.get());
        }
        remove_ended_dir(root, killed);
    }
}

SkillChange::SkillChange(SkillsRoot& root, std::string package, std::optional<std::string> recorded_version)
    : root_(root), package_(std::move(package)), recorded_version_(std::move(recorded_version)) {}

void SkillChange::hold() {
    if (holder_.dir) return;
    if (holder_name_) {
        Holder parked;
        parked.dir = open_own_dir_in(root_.work(), holder_name_->c_str());
        if (!parked.dir) throw_errno(errno);
        for (auto [part, name] : {std::pair{&parked.built, kNew}, {&parked.placed, kPlaced}, {&parked.old, kOld}}) {
            *part = open_own_dir_in(parked.dir.get(), name);
            if (!*part) throw_errno(errno);
        }
        holder_ = std::move(parked);
        return;
    }
    Holder made;
    std::string name;
    made.dir = root_.fresh_dir(&name);
    // Written whole before anything moves; a record a kill cut short reads
    // as none, and nothing had moved yet.
    UniqueFd record = create_new_file(made.dir.get(), kFor, 0600);
    write_all(record.get(), dump_compact(change_record(package_, recorded_version_)));
    made.built = make_dir_in(made.dir.get(), kNew);
    made.placed = make_dir_in(made.dir.get(), kPlaced);
    made.old = make_dir_in(made.dir.get(), kOld);
    holder_ = std::move(made);
    holder_name_ = std::move(name);
}

void SkillChange::deliver(int module, const SkillUnit& unit) {
    int root = root_.made();
    hold();
    int built = holder_.built.get();
    if (::mkdirat(built, unit.name.c_str(), 0777) != 0) throw_errno(errno);
    UniqueFd unit_dir(::openat(built, unit.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::optional<std::string> placing = unit_dir ? entry_identity(unit_dir.get(), "") : std::nullopt;
    if (!placing) throw_errno(errno);
    for (const auto& [source, name] : unit.entries) copy_skill_entry(module, source, unit_dir.get(), name);
    // A link's text is written with its name in one step: a kill leaves the
    // record whole or none.
    if (::symlinkat(placing->c_str(), holder_.placed.get(), unit.name.c_str()) != 0) throw_errno(errno);
    int old = holder_.old.get();
    bool replacing = stands_in(root, unit.name);
    if (replacing) {
        if (int err = move_to(root, unit.name, old)) throw place_error(err, root_.place(unit.name));
        moved_.push_back(unit.name);
    }
    if (int err = move_to(built, unit.name, root)) {
        if (replacing && move_to(old, unit.name, root) == 0) moved_.pop_back();
        throw place_error(err, root_.place(unit.name));
    }
    placed_.push_back(unit.name);
}

void SkillChange::drop(const std::string& name) {
    int root = root_.fd();
    if (!stands_in(root, name)) return;
    hold();
    if (int err = move_to(root, name, holder_.old.get())) throw place_error(err, root_.place(name));
    moved_.push_back(name);
}

void SkillChange::undo() {
    if (!holder_name_) return;
    try {
        hold();
    } catch (const Error&) {
        // Nothing to undo it with: what it placed stays.
        return;
    }
    int root = root_.fd();
    UniqueFd gone = gone_dir(holder_.dir.get());
    for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) move_to(root, *it, gone.get());
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) move_to(holder_.old.get(), *it, root);
    placed_.clear();
    moved_.clear();
}

}  // namespace orik::commands::pkg::install
