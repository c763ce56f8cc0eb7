// Stages beside module directories, what killed runs left in them, and the
// tar probe.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "access/archive_program.hpp"
#include "access/dir_list.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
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

// Fails, naming its owner, for an entry `at` of the owner directory at
// `owner_shown` that the sticky bit keeps another user's.
void refuse_kept(const AtName& at, const fs::path& owner_shown, const std::string& name) {
    if (at.kept_for)
        bail("{} belongs to {}, and {} has the sticky bit: only its owner may replace or remove it there -- run this "
             "as that user, or have them remove it",
             utf8_lossy((owner_shown / name).native()), user_name(*at.kept_for), utf8_lossy(owner_shown.native()));
}

// Moves `name` of `from` into the stage `stage` under a name of its own
// there, to go with the stage. 0 or the system error number.
int take_into(int stage, int from, const std::string& name) {
    int err = EEXIST;
    for (int i = 0; i < 16 && err == EEXIST; ++i)
        err = rename_new(from, name.c_str(), stage, i == 0 ? "gone" : fmt::format("gone-{}", i).c_str());
    return err;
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
        if (int err = rename_new(owner_, slug_.c_str(), holder.get(), slug_.c_str())) throw_errno(err);
        aside_ = std::move(kept);
    }
    if (int err = rename_new(dir(), kNew, owner_, slug_.c_str())) {
        undo();
        throw_errno(err);
    }
    placed_ = true;
}

Stage::~Stage() { dir_.reopen(owner_); }

void Stage::park() {
    tree_.reset();
    dir_.close();
}

void Stage::undo() {
    if (!dir_.reopen(owner_)) return;
    if (placed_) take_into(dir(), owner_, slug_);
    placed_ = false;
    if (!aside_) return;
    AtName at = look_at(owner_, slug_);
    // Another user's entry laid there meanwhile stays theirs, and the one
    // moved aside goes with the stage.
    UniqueFd holder = at.kept_for ? UniqueFd() : open_own_dir_in(dir(), aside_->c_str());
    if (holder) {
        if (at.exists) take_into(dir(), owner_, slug_);
        // A failure here leaves the entry in the stage, which goes with it.
        rename_new(holder.get(), slug_.c_str(), owner_, slug_.c_str());
    }
    aside_.reset();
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
        for (const DirEntry& held : list_sorted(::openat(listing.stages[i].fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
            if (held.kind != EntryKind::directory || !held.name.starts_with(kWasMark)) continue;
            UniqueFd was = open_own_dir_in(listing.stages[i].fd.get(), held.name.c_str());
            if (!was) continue;
            auto shared = std::make_shared<UniqueFd>(std::move(was));
            for (const DirEntry& module : list_sorted(::openat(shared->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
                listing.asides.emplace(module.name, Aside{i, held.name.substr(kWasMark.size()), shared});
        }
    }
    return listing;
}

void Leftovers::settle(const std::string& key, int owner, const std::string& slug, const std::string& version) {
    Listing& found = listing(key, owner);
    auto [from, to] = found.asides.equal_range(slug);
    for (auto it = from; it != to; ++it) {
        if (it->second.version != version) continue;
        // Another user's entry there stays theirs; the one moved aside then
        // goes with its stage.
        AtName at = look_at(owner, slug);
        if (at.kept_for) break;
        if (at.exists) take_into(found.stages[it->second.stage].fd.get(), owner, slug);
        // A failure here leaves it for the sweep.
        rename_new(it->second.was->get(), slug.c_str(), owner, slug.c_str());
        break;
    }
    found.asides.erase(from, to);
}

void Leftovers::sweep(const std::string& key, int owner) {
    Listing& found = listing(key, owner);
    if (found.swept) return;
    found.swept = true;
    found.asides.clear();
    // Judged when listed, under the install lock: no run of the user's has
    // made one since, and no other user can rename them.
    for (const std::vector<EndedPrivateDir>* dirs : {&found.stages, &found.earlier})
        for (const EndedPrivateDir& dir : *dirs) remove_ended_dir(owner, dir);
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
