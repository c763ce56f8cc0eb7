// Stages beside module directories, what killed runs left in them, and the
// tar probe.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "access/archive_program.hpp"
#include "access/dir_list.hpp"
#include "access/entry_identity.hpp"
#include "access/link_target.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/temp_copy.hpp"
#include "commands/pkg/install/internal.hpp"
#include "commands/pkg/install/stage.hpp"
#include "core/state.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"
#include "util/whose.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWas = "was";
constexpr std::string_view kWasMark = "was-";
// A link in a stage whose text is the identity of the entry made as kNew,
// written before that entry is moved where the one it replaces will wait:
// a run killed before the exchange leaves the new entry there, and the next
// run must not take it for the one to put back.
constexpr const char* kNewIs = "new-is";

// The directory in a stage that keeps a module directory holding `version`:
// "was-<version>", or "was" when the version is unknown or no name.
std::string aside_dir_name(const std::optional<std::string>& version) {
    if (version) {
        std::string named = std::string(kWasMark) + *version;
        if (is_name_below(named)) return named;
    }
    return std::string(kWas);
}

// What stands at a name of an owner directory, looked at without
// following a link.
struct AtName {
    bool exists = false;
    // Its owner, when it is another user's entry and the directory has the
    // sticky bit: there only its owner may rename or remove it, and the
    // system holds every user to that but root, whose runs must not take it
    // from them either.
    std::optional<uid_t> kept_for;
};

AtName look_at(int dir, const std::string& name) {
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    AtName at{true, std::nullopt};
    struct stat parent{};
    if (!is_users_own(st.st_uid) && ::fstat(dir, &parent) == 0 && (parent.st_mode & S_ISVTX) != 0)
        at.kept_for = st.st_uid;
    return at;
}

// Why the entry `at` of the owner directory at `owner_shown` may not be
// replaced, naming its owner, where the sticky bit keeps it another user's.
std::optional<std::string> kept_reason(const AtName& at, const fs::path& owner_shown, const std::string& name) {
    if (!at.kept_for) return std::nullopt;
    return fmt::format("{} belongs to {}, and {} has the sticky bit: only its owner may replace or remove it there -- "
                       "run this as that user, or have them remove it",
                       utf8_lossy((owner_shown / name).native()), user_name(*at.kept_for),
                       utf8_lossy(owner_shown.native()));
}

void refuse_kept(const AtName& at, const fs::path& owner_shown, const std::string& name) {
    if (std::optional<std::string> why = kept_reason(at, owner_shown, name)) throw Error(*why);
}

// Moves `name` of `from` into the stage `stage` under a name of its own
// there, to go with the stage. 0 or the system error number.
int take_into(int stage, int from, const std::string& name) {
    int err = EEXIST;
    for (int i = 0; i < 16 && err == EEXIST; ++i)
        err = rename_new(from, name.c_str(), stage, i == 0 ? "gone" : fmt::format("gone-{}", i).c_str());
    return err;
}

// Puts the entry `slug` of the directory `holder` in the stage `stage` back
// at its name in the owner directory `owner`: in one exchange with whatever
// stands there now, which then waits in `holder` to go with the stage, so
// that the name is never empty for anyone else to take; by a rename where
// nothing stands there. Where the file system cannot exchange, what stands
// there goes into the stage first. Another user's entry there under the
// sticky bit stays theirs. Whether it is back.
bool put_back(int stage, int holder, int owner, const std::string& slug) {
    AtName at = look_at(owner, slug);
    if (at.kept_for) return false;
    if (at.exists) {
        int err = exchange_entries(holder, slug.c_str(), owner, slug.c_str());
        if (err == 0) return true;
        if (err == EINVAL) take_into(stage, owner, slug);
        else if (err != ENOENT) return false;
    }
    return rename_new(holder, slug.c_str(), owner, slug.c_str()) == 0;
}

// Moves the entry `slug` of the directory `holder`, which could not go back
// to its name, beside that name in the owner directory `owner` (shown as
// `owner_shown`) under one of the run's own, "<slug>.kept-<pid>-<random>":
// a form no sweep takes for a leftover, so it stays until the user moves it.
// Its path, or nothing where it could not be moved.
std::optional<fs::path> keep_beside(int holder, int owner, const fs::path& owner_shown, const std::string& slug) {
    int err = EEXIST;
    for (int i = 0; i < 16 && err == EEXIST; ++i) {
        std::string name = fmt::format("{}.kept-{}", temp_copy_stem(slug), writer_stamp());
        err = rename_new(holder, slug.c_str(), owner, name.c_str());
        if (err == 0) return owner_shown / name;
    }
    return std::nullopt;
}

// What a message says of the module at `slug` of the owner directory
// `owner` that could not be put back and is kept at `kept`: first whose
// entry stands at its name, where the sticky bit keeps it theirs.
std::string kept_note(int owner, const fs::path& owner_shown, const std::string& slug, const fs::path& kept) {
    std::string note = fmt::format(
        "the module that stood at {} could not be put back there and is kept at {} -- move it back once that name "
        "is free",
        utf8_lossy((owner_shown / slug).native()), utf8_lossy(kept.native()));
    std::optional<std::string> why = kept_reason(look_at(owner, slug), owner_shown, slug);
    return why ? *why + "; " + note : note;
}

}  // namespace

Stage::Stage(int owner, const fs::path& owner_shown, std::string slug)
    : owner_(owner), owner_shown_(owner_shown), slug_(std::move(slug)), dir_(owner, owner_shown, kStageTag) {}

int Stage::make_tree() {
    on_place(Place{dir(), dir_.path(), kNew}, [&] {
        if (::mkdirat(dir(), kNew, 0777) != 0) throw_errno(errno);
        tree_ = open_own_dir_in(dir(), kNew);
        if (!tree_) throw_errno(errno);
    });
    return tree_.get();
}

void Stage::place(const std::optional<std::string>& recorded_version) {
    AtName at = look_at(owner_, slug_);
    refuse_kept(at, owner_shown_, slug_);
    if (at.exists) {
        std::string kept = aside_dir_name(recorded_version);
        UniqueFd holder = make_dir_in(dir(), kept.c_str());
        int err = exchange_in(holder.get());
        if (err == 0) {
            aside_ = std::move(kept);
            placed_ = true;
            return;
        }
        if (err == EINVAL) {
            // A file system that cannot exchange: the entry goes aside
            // first, and the name stands empty until the new one is in.
            if (int moved = rename_new(owner_, slug_.c_str(), holder.get(), slug_.c_str())) throw_errno(moved);
            aside_ = std::move(kept);
        } else if (err != ENOENT) {
            throw_errno(err);
        }
        // ENOENT: it went meanwhile, and nothing needs to go aside.
    }
    if (int err = rename_new(dir(), kNew, owner_, slug_.c_str())) {
        std::optional<std::string> kept = undo();
        fail_placing(err, kept);
    }
    placed_ = true;
}

int Stage::exchange_in(int holder) {
    std::optional<std::string> made = entry_identity(dir(), kNew);
    if (!made) return errno;
    if (::symlinkat(made->c_str(), dir(), kNewIs) != 0) return errno;
    if (int err = rename_new(dir(), kNew, holder, slug_.c_str())) return err;
    int err = exchange_entries(holder, slug_.c_str(), owner_, slug_.c_str());
    if (err != 0) rename_new(holder, slug_.c_str(), dir(), kNew);
    return err;
}

void Stage::fail_placing(int err, const std::optional<std::string>& kept) const {
    // Another user's entry that took the name meanwhile is named with its
    // owner, as one found there at first would be.
    std::optional<std::string> why = kept_reason(look_at(owner_, slug_), owner_shown_, slug_);
    if (kept) throw Error(why ? *kept : place_error(err, Place{owner_, owner_shown_, slug_}).text() + "; " + *kept);
    if (why) throw Error(*why);
    throw_errno(err);
}

Stage::~Stage() { dir_.reopen(owner_); }

void Stage::park() {
    tree_.reset();
    dir_.close();
}

std::optional<std::string> Stage::undo() {
    if (!dir_.reopen(owner_)) return std::nullopt;
    bool placed = std::exchange(placed_, false);
    std::optional<std::string> aside = std::exchange(aside_, std::nullopt);
    if (!aside) {
        if (placed) take_into(dir(), owner_, slug_);
        return std::nullopt;
    }
    UniqueFd holder = open_own_dir_in(dir(), aside->c_str());
    if (holder) {
        if (put_back(dir(), holder.get(), owner_, slug_)) return std::nullopt;
        if (std::optional<fs::path> kept = keep_beside(holder.get(), owner_, owner_shown_, slug_))
            return kept_note(owner_, owner_shown_, slug_, *kept);
    }
    // Nowhere else to keep it: the stage stays, with it.
    dir_.keep();
    return kept_note(owner_, owner_shown_, slug_, dir_.path() / *aside / slug_);
}

void refuse_kept_module(int owner, const fs::path& owner_shown, const std::string& slug) {
    refuse_kept(look_at(owner, slug), owner_shown, slug);
}

bool remove_module(int owner, const fs::path& owner_shown, const std::string& slug) {
    AtName at = look_at(owner, slug);
    if (!at.exists) return true;
    refuse_kept(at, owner_shown, slug);
    constexpr const char* kGone = "gone";
    try {
        PrivateDir stage(owner, owner_shown, kStageTag);
        if (rename_new(owner, slug.c_str(), stage.fd(), kGone) != 0) return false;
        if (stage.remove(kGone)) return true;
        // What could not go is put back where the state records it, for
        // the message to name and a later removal to find.
        rename_new(stage.fd(), kGone, owner, slug.c_str());
    } catch (const Error&) {
        // An owner directory this user may not write in: the entry stays.
    }
    return false;
}

Leftovers::Listing& Leftovers::listing(const std::string& key, int owner) {
    auto [at, fresh] = listings_.try_emplace(key);
    Listing& listing = at->second;
    if (!fresh) return listing;
    // Stages of an earlier version's form hold what tar had unpacked when
    // the run was killed, never a module moved aside.
    EndedRunDirs ended = ended_run_dirs(owner, kStageTag, core::state::earlier_stage_writer);
    listing.stages = std::move(ended.private_dirs);
    listing.earlier = std::move(ended.earlier);
    for (std::size_t i = 0; i < listing.stages.size(); ++i) {
        std::optional<std::string> made = link_target(listing.stages[i].fd.get(), kNewIs);
        for (const DirEntry& held : list_sorted_in(listing.stages[i].fd.get())) {
            if (held.kind != EntryKind::directory || !held.name.starts_with(kWasMark)) continue;
            UniqueFd was = open_own_dir_in(listing.stages[i].fd.get(), held.name.c_str());
            if (!was) continue;
            auto shared = std::make_shared<UniqueFd>(std::move(was));
            for (const DirEntry& module : list_sorted_in(shared->get())) {
                // The entry the run had made, killed before it exchanged it
                // for the one it was to replace: nothing to put back.
                if (made && entry_identity(shared->get(), module.name) == made) continue;
                listing.asides.emplace(module.name, Aside{i, held.name.substr(kWasMark.size()), shared});
            }
        }
    }
    return listing;
}

std::optional<std::string> Leftovers::settle(const std::string& key, int owner, const fs::path& owner_shown,
                                             const std::string& slug, const std::string& version) {
    Listing& found = listing(key, owner);
    auto [from, to] = found.asides.equal_range(slug);
    std::optional<std::string> note;
    for (auto it = from; it != to; ++it) {
        const Aside& aside = it->second;
        if (aside.version != version) continue;
        const EndedPrivateDir& stage = found.stages[aside.stage];
        if (put_back(stage.fd.get(), aside.was->get(), owner, slug)) break;
        // Never lost with the stage: kept beside its name, or else in the
        // stage, which the sweep then leaves.
        std::optional<fs::path> kept = keep_beside(aside.was->get(), owner, owner_shown, slug);
        if (!kept) {
            found.kept.insert(aside.stage);
            kept = owner_shown / stage.name / (std::string(kWasMark) + aside.version) / slug;
        }
        note = kept_note(owner, owner_shown, slug, *kept);
        break;
    }
    found.asides.erase(from, to);
    return note;
}

void Leftovers::sweep(const std::string& key, int owner) {
    Listing& found = listing(key, owner);
    if (found.swept) return;
    found.swept = true;
    found.asides.clear();
    // Judged when listed, under the install lock: no run of the user's has
    // made one since, and no other user can rename them.
    for (std::size_t i = 0; i < found.stages.size(); ++i)
        if (!found.kept.contains(i)) remove_ended_dir(owner, found.stages[i]);
    for (const EndedPrivateDir& dir : found.earlier) remove_ended_dir(owner, dir);
    found.stages.clear();
    found.earlier.clear();
}

bool tar_is_gnu() {
    static const bool GNU = [] {
        try {
            ProcessOptions options;
            options.capture_stdout = options.capture_stderr = true;
            options.null_stdin = true;
            ProcessResult r = run_archive_program({"tar", "--version"}, options);
            return utf8_lossy(r.out).find("GNU tar") != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return GNU;
}

}  // namespace orik::commands::pkg::install
