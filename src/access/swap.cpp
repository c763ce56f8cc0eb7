#include "access/swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "access/entry_identity.hpp"
#include "access/ownership.hpp"
#include "access/open_below.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/refusal.hpp"
#include "access/regular_file.hpp"
#include "access/temp_copy.hpp"
#include "util/error.hpp"
#include "util/number.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orik {

namespace fs = std::filesystem;

namespace {

// A swap's directory holds the new entry as Swap::kNew until it is placed,
// the entry it replaced as kWas, what an undo took from the name as kGone,
// and the record, written as kRecordPart and renamed to kRecord once whole:
// a kill leaves it whole or not at all, and before it nothing has moved.
constexpr const char* kWas = "was";
constexpr const char* kGone = "gone";
constexpr const char* kRecord = "record";
constexpr const char* kRecordPart = "record.part";
constexpr std::string_view kKeptMark = ".kept-";

// What a record holds, parted by NUL bytes, which no name holds: the name
// in the directory, the identity of the entry put there (empty where the
// swap took one away) and the caller's record.
struct Record {
    std::string name;
    std::optional<std::string> placed;
    std::string by;
};

std::string record_text(const std::string& name, const std::string& placed, const std::string& by) {
    std::string text = name;
    text += '\0';
    text += placed;
    text += '\0';
    text += by;
    return text;
}

std::optional<Record> read_record(int swap) {
    std::optional<std::string> text = read_regular_file(swap, kRecord);
    if (!text) return std::nullopt;
    std::size_t first = text->find('\0');
    std::size_t second = first == std::string::npos ? first : text->find('\0', first + 1);
    if (second == std::string::npos) return std::nullopt;
    Record r{text->substr(0, first), text->substr(first + 1, second - first - 1), text->substr(second + 1)};
    if (r.placed->empty()) r.placed.reset();
    return r;
}

// What stands at a name, looked at without following a link.
struct AtName {
    bool exists = false;
    // Its owner, where the directory's sticky bit keeps it for them
    // (kept_for).
    std::optional<uid_t> kept_for;
};

AtName look_at(int dir, const std::string& name) {
    struct stat st{}, parent{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return AtName{true, ::fstat(dir, &parent) == 0 ? kept_for(parent, st) : std::nullopt};
}

// Why the entry `at` of the directory at `shown` may not be replaced, naming
// its owner, where the sticky bit keeps it another user's.
std::optional<Refusal> kept_refusal(const AtName& at, const fs::path& shown, const std::string& name) {
    if (!at.kept_for) return std::nullopt;
    return Refusal{.what = Refusal::What::theirs,
                   .place = shown / name,
                   .owner = *at.kept_for,
                   .because = fmt::format("{} has the sticky bit, which lets only its owner replace or remove it",
                                          escape_bytes(shown.native())),
                   .remedies = {remedy::run_as_them(), remedy::have_them_remove()}};
}

void refuse_kept(const AtName& at, const fs::path& shown, const std::string& name) {
    if (std::optional<Refusal> why = kept_refusal(at, shown, name)) throw refused(std::move(*why));
}

// The directory a swap's entries are put back in, and how it is named.
struct Home {
    int dir;
    const fs::path& shown;
    const std::string& name;
    std::string_view what;
};

// What a message says of the entry that stood at the name and could not be
// put back, kept at `kept`; where the sticky bit keeps the entry that
// stands there another user's, that is the refusal told, whose owner is
// to remove it before the user moves theirs back.
std::string kept_note(const Home& home, const fs::path& kept) {
    const std::string stood =
        fmt::format("the {} that stood at {} could not be put back there and is kept at {}", home.what,
                    utf8_lossy((home.shown / home.name).native()), utf8_lossy(kept.native()));
    std::optional<Refusal> why = kept_refusal(look_at(home.dir, home.name), home.shown, home.name);
    if (!why) return stood + ": move it back once that name is free";
    why->because += ", so " + stood;
    why->remedies = {remedy::have_them_remove()};
    why->remedies.front().after = ", then move yours back";
    return told_in_warning(*why);
}

// Moves the entry kWas of the swap's directory `swap`, which could not go
// back to its name, beside that name under one of the run's own,
// "<name>.kept-<pid>-<random>": a form nothing takes for a leftover, so it
// stays until the user moves it. Its path, or nothing where it could not be
// moved.
std::optional<fs::path> keep_beside(int swap, const Home& home) {
    int err = EEXIST;
    for (int i = 0; i < 16 && err == EEXIST; ++i) {
        std::string name = fmt::format("{}{}{}", temp_copy_stem(home.name), kKeptMark, writer_stamp());
        err = rename_new(swap, kWas, home.dir, name.c_str());
        if (err == 0) return home.shown / name;
    }
    return std::nullopt;
}

// What putting a swap back came to: the sentence to say where the entry it
// replaced could not go back, and whether that entry stays in the swap's
// directory, which must then stay too.
struct PutBack {
    std::optional<std::string> note;
    bool stays = false;
};

// What a message says of the entry at the name that may be the one a killed
// run put there, or one put there since, where nothing tells which: it stays,
// with the entry it may have replaced kept at `kept`.
std::string unsure_note(const Home& home, const std::optional<fs::path>& kept) {
    const std::string at = utf8_lossy((home.shown / home.name).native());
    std::string note = fmt::format(
        "{} may be the {} a run of yours that was killed put there, or one put there since, which this file system "
        "does not tell apart: it is left there",
        at, home.what);
    if (!kept) return note + "; remove it if it is not yours";
    return note + fmt::format(", and the {} that stood there before is kept at {}: move it back if {} is not yours",
                              home.what, utf8_lossy(kept->native()), at);
}

// Undoes the swap whose directory is `swap` (shown as `swap_shown`), which
// put the entry `placed` at its name (none: it took the entry there away):
// that entry goes into the swap's directory where it still stands at the
// name, and the entry it replaced comes back, in one exchange where the
// file system has it, by a rename where the name is empty. An entry someone
// else put at the name since stays, and the one replaced is kept beside it.
// For a killed run's swap (`ended`), an entry whose identity holds nothing
// that tells it from one given its inode since is not taken for the one the
// run put there: it stays, and so is said.
PutBack put_back(const Home& home, int swap, const std::optional<std::string>& placed, const fs::path& swap_shown,
                 bool ended) {
    std::optional<std::string> at = entry_identity(home.dir, home.name);
    std::optional<std::string> was = entry_identity(swap, kWas);
    const bool same = placed && at == placed;
    const bool ours = same && (!ended || identity_tells(*placed));
    const bool replaced = was && was != placed;
    if (ours && replaced) {
        int err = exchange_entries(swap, kWas, home.dir, home.name.c_str());
        if (err == 0) return {};
        if (err == EINVAL && rename_new(home.dir, home.name.c_str(), swap, kGone) == 0 &&
            rename_new(swap, kWas, home.dir, home.name.c_str()) == 0)
            return {};
    } else if (ours) {
        rename_new(home.dir, home.name.c_str(), swap, kGone);
        return {};
    } else if (!replaced) {
        if (same) return {unsure_note(home, std::nullopt), false};
        return {};
    } else if (!at && rename_new(swap, kWas, home.dir, home.name.c_str()) == 0) {
        return {};
    }
    if (std::optional<fs::path> kept = keep_beside(swap, home))
        return {same ? unsure_note(home, kept) : kept_note(home, *kept), false};
    return {same ? unsure_note(home, swap_shown / kWas) : kept_note(home, swap_shown / kWas), true};
}

// The numbered swaps' directories in a run's private one, newest first.
std::vector<std::string> swaps_newest_first(int run) {
    std::vector<std::pair<std::int64_t, std::string>> numbered;
    for (DirEntry& e : list_sorted_in(run))
        if (std::optional<std::int64_t> n = parse_decimal_i64(e.name); n && *n >= 0 && e.kind == EntryKind::directory)
            numbered.emplace_back(*n, std::move(e.name));
    std::sort(numbered.rbegin(), numbered.rend());
    std::vector<std::string> names;
    for (auto& [n, name] : numbered) names.push_back(std::move(name));
    return names;
}

}  // namespace

SwapDir::SwapDir(int parent, fs::path shown, std::string tag, std::string what)
    : parent_(parent), shown_(std::move(shown)), tag_(std::move(tag)), what_(std::move(what)) {}

SwapDir::~SwapDir() = default;

int SwapDir::fd() {
    if (!dir_) dir_.emplace(parent_, shown_, tag_);
    return dir_->fd();
}

fs::path SwapDir::path() const { return dir_ ? dir_->path() : shown_; }

std::vector<std::string> SwapDir::settle(const std::function<SwapVerdict(std::string_view record)>& judge,
                                         const EarlierForm& earlier_form) {
    std::vector<std::string> said;
    if (std::exchange(settled_, true)) return said;
    EndedRunDirs ended = ended_run_dirs(parent_, tag_, earlier_form);
    for (const std::string& left : ended.left_where_shared)
        said.push_back(fmt::format(
            "{} was left by a run of yours that was killed, and may hold a {} it replaced; it is not taken back, "
            "since other users may rename entries in {} and could have given a directory of yours that name: look "
            "into it, and remove it once nothing in it is needed",
            utf8_lossy((shown_ / left).native()), what_, utf8_lossy(shown_.native())));
    for (const EndedPrivateDir& run : ended.private_dirs) {
        // Each swap with a whole record (one killed before its record was
        // whole had moved nothing), newest first, judged before any is
        // undone; each opened again to be undone, one at a time.
        std::vector<std::string> undone;
        bool left = false;
        for (std::string& number : swaps_newest_first(run.fd.get())) {
            UniqueFd swap = open_own_dir_in(run.fd.get(), number.c_str());
            std::optional<Record> record = swap ? read_record(swap.get()) : std::nullopt;
            if (!record || !is_name_below(record->name)) continue;
            SwapVerdict verdict = judge(record->by);
            left = left || verdict == SwapVerdict::leave;
            if (verdict == SwapVerdict::undo) undone.push_back(std::move(number));
        }
        if (left) continue;
        bool keep = false;
        for (const std::string& number : undone) {
            UniqueFd swap = open_own_dir_in(run.fd.get(), number.c_str());
            std::optional<Record> record = swap ? read_record(swap.get()) : std::nullopt;
            if (!record) continue;
            PutBack back = put_back(Home{parent_, shown_, record->name, what_}, swap.get(), record->placed,
                                    shown_ / run.name / number, true);
            if (back.note) said.push_back(*back.note);
            keep = keep || back.stays;
        }
        if (!keep) remove_ended_dir(parent_, run);
    }
    for (const EndedPrivateDir& earlier : ended.earlier) remove_ended_dir(parent_, earlier);
    return said;
}

Swap::Swap(SwapDir& in, std::string name, std::string record)
    : in_(in), name_(std::move(name)), record_(std::move(record)), number_(std::to_string(in.swaps_++)) {
    int run = in_.fd();
    if (::mkdirat(run, number_.c_str(), 0700) != 0) throw_errno(errno);
    dir_ = open_own_dir_in(run, number_.c_str());
    if (!dir_) throw_errno(errno);
}

Swap::~Swap() {
    try {
        commit();
    } catch (...) {
        // Left with the private directory, which goes with the run.
    }
}

int Swap::dir() {
    if (!dir_) {
        // Only this run makes or renames anything in its private directory.
        dir_ = open_own_dir_in(in_.fd(), number_.c_str());
        if (!dir_) throw_errno(errno);
    }
    return dir_.get();
}

int Swap::make_dir() {
    const int swap = dir();
    on_place(Place{swap, in_.path() / number_, kNew}, [&] {
        if (::mkdirat(swap, kNew, 0777) != 0) throw_errno(errno);
        made_ = open_own_dir_in(swap, kNew);
        if (!made_) throw_errno(errno);
    });
    return made_.get();
}

void Swap::write_record(const std::string& placed) {
    const int swap = dir();
    UniqueFd part = create_new_file(swap, kRecordPart, 0600);
    write_all(part.get(), record_text(name_, placed, record_));
    part.reset();
    if (::renameat(swap, kRecordPart, swap, kRecord) != 0) throw_errno(errno);
}

void Swap::place() {
    const int owner = in_.parent();
    const int swap = dir();
    AtName at = look_at(owner, name_);
    refuse_kept(at, in_.shown(), name_);
    placed_ = entry_identity(swap, kNew);
    if (!placed_) throw_errno(errno);
    write_record(*placed_);
    if (at.exists) {
        // In the place the entry replaced is to wait, so that one exchange
        // leaves it there; a kill before that leaves the new entry there,
        // which its identity tells.
        if (int err = rename_new(swap, kNew, swap, kWas)) throw_errno(err);
        int err = exchange_entries(swap, kWas, owner, name_.c_str());
        if (err == 0) {
            replaced_ = true;
            return;
        }
        rename_new(swap, kWas, swap, kNew);
        if (err == EINVAL) {
            // A file system that cannot exchange: the entry goes aside
            // first, and the name stands empty until the new one is in.
            int moved = rename_new(owner, name_.c_str(), swap, kWas);
            if (moved != 0 && moved != ENOENT) throw_errno(moved);
            replaced_ = moved == 0;
        } else if (err != ENOENT) {
            throw_errno(err);
        }
        // ENOENT: it went meanwhile, and nothing needs to go aside.
    }
    if (int err = rename_new(swap, kNew, owner, name_.c_str())) fail_placing(err, undo());
}

void Swap::fail_placing(int err, const std::optional<std::string>& kept) {
    // Another user's entry that took the name meanwhile is named with its
    // owner, as one found there at first would be.
    std::optional<Refusal> why = kept_refusal(look_at(in_.parent(), name_), in_.shown(), name_);
    if (kept) {
        if (why) throw Error(*kept);
        // The note follows what failed; the refusal, with its commands, ends it.
        const Error failed = place_error(err, Place{in_.parent(), in_.shown(), name_});
        throw Error(failed.message() + "; " + *kept).with_refusal_of(failed);
    }
    if (why) throw refused(std::move(*why));
    throw_errno(err);
}

bool Swap::take() {
    const int owner = in_.parent();
    AtName at = look_at(owner, name_);
    if (!at.exists) return false;
    refuse_kept(at, in_.shown(), name_);
    write_record("");
    int err = rename_new(owner, name_.c_str(), dir(), kWas);
    if (err == ENOENT) return false;
    if (err != 0) throw_errno(err);
    replaced_ = true;
    return true;
}

std::optional<std::string> Swap::undo() {
    if (done_ || (!placed_ && !replaced_)) return std::nullopt;
    int swap = -1;
    try {
        swap = dir();
    } catch (const Error&) {
        // Its private directory is no longer found: what it holds stays.
        return std::nullopt;
    }
    PutBack back =
        put_back(Home{in_.parent(), in_.shown(), name_, in_.what_}, swap, placed_, in_.path() / number_, false);
    placed_.reset();
    replaced_ = false;
    if (back.stays) {
        done_ = true;
        in_.dir_->keep();
    }
    return back.note;
}

bool Swap::commit() {
    if (done_) return true;
    done_ = true;
    dir_.reset();
    made_.reset();
    in_.fd();
    return in_.dir_->remove(number_);
}

void Swap::park() {
    dir_.reset();
    made_.reset();
}

fs::path Swap::path() const { return in_.path() / number_; }

std::set<std::string> names_runs_are_changing(int parent, std::string_view tag) {
    std::set<std::string> names;
    for (const DirEntry& run : list_sorted_in(parent)) {
        if (run.kind != EntryKind::directory || !is_private_dir_name(run.name, tag)) continue;
        UniqueFd dir = open_own_dir_in(parent, run.name.c_str());
        if (!dir) continue;
        for (const std::string& number : swaps_newest_first(dir.get())) {
            UniqueFd swap = open_own_dir_in(dir.get(), number.c_str());
            if (std::optional<Record> record = swap ? read_record(swap.get()) : std::nullopt)
                names.insert(std::move(record->name));
        }
    }
    return names;
}

bool is_kept_name(std::string_view name) {
    std::size_t mark = name.rfind(kKeptMark);
    return mark != std::string_view::npos && mark > 0 && read_writer_stamp(name.substr(mark + kKeptMark.size()));
}

void refuse_kept_entry(int dir, const fs::path& shown, const std::string& name) {
    refuse_kept(look_at(dir, name), shown, name);
}

}  // namespace orik
