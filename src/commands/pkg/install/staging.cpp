// Staging directories beside module directories and what earlier runs left
// there, tree copies and the tar probe.
#include <unistd.h>

#include <string_view>
#include <vector>

#include "commands/pkg/install/internal.hpp"
#include "util/archive_program.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

fs::path tmp_dir_for(const fs::path& module_dir) {
    std::string last = module_dir.has_filename() ? name_of(module_dir) : "pkg";
    return module_dir.parent_path() / fmt::format("{}.tmp-{}", last, ::getpid());
}

namespace {

constexpr std::string_view kTmpMark = ".tmp-";
constexpr std::string_view kAsideMark = "-was-";

// The aside name of a module directory that holds `version`; "-old" when the
// version is unknown or could not stay one directory entry.
fs::path aside_for(const fs::path& staging, const std::optional<std::string>& version) {
    if (version && is_name_below(*version)) return staging.string() + std::string(kAsideMark) + *version;
    return staging.string() + "-old";
}

// Whether `name` is "<prefix><pid>-was-<version>", a directory moved aside by
// some run while it held `version`.
bool aside_holding(std::string_view name, std::string_view prefix, std::string_view version) {
    name.remove_prefix(prefix.size());
    std::size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    name.remove_prefix(digits);
    return name.starts_with(kAsideMark) && name.substr(kAsideMark.size()) == version;
}

}  // namespace

std::vector<Leftovers::Entry> Leftovers::take(const fs::path& module_dir) {
    if (!module_dir.has_filename()) return {};
    fs::path parent = module_dir.parent_path();
    auto [at, fresh] = listings_.try_emplace(parent.string());
    Listing& listing = at->second;
    if (fresh) {
        std::error_code ec;
        fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = name_of(it->path());
            std::size_t mark = name.find(kTmpMark);
            if (mark == std::string::npos) continue;
            for (; mark != std::string::npos; mark = name.find(kTmpMark, mark + 1))
                listing.by_module[name.substr(0, mark)].push_back(listing.entries.size());
            listing.entries.push_back({it->path(), std::move(name)});
        }
    }
    auto mine = listing.by_module.find(name_of(module_dir));
    if (mine == listing.by_module.end()) return {};
    std::vector<Entry> found;
    for (std::size_t i : mine->second) {
        Entry& entry = listing.entries[i];
        if (entry.taken) continue;
        entry.taken = true;
        found.push_back(entry);
    }
    listing.by_module.erase(mine);
    return found;
}

namespace {

// Whether a leftover is something a sweep removes: directories and links
// are; plain files never.
std::optional<fs::file_type> removable(const fs::path& path) {
    std::error_code ec;
    auto type = fs::symlink_status(path, ec).type();
    if (ec || (type != fs::file_type::directory && type != fs::file_type::symlink)) return std::nullopt;
    return type;
}

}  // namespace

void Leftovers::sweep(const fs::path& module_dir) {
    std::string own = tmp_dir_for(module_dir).filename().string() + "-";
    for (const Entry& entry : take(module_dir))
        // This run's own aside waits until the run has recorded its upgrade.
        if (entry.name.rfind(own, 0) != 0 && removable(entry.path)) remove_quietly(entry.path);
}

void Leftovers::settle(const fs::path& module_dir, const std::string& recorded_version) {
    std::string prefix = name_of(module_dir) + std::string(kTmpMark);
    std::optional<fs::path> restore;
    for (const Entry& entry : take(module_dir)) {
        auto type = removable(entry.path);
        if (!type) continue;
        if (!restore && type == fs::file_type::directory && aside_holding(entry.name, prefix, recorded_version))
            restore = entry.path;
        else
            remove_quietly(entry.path);
    }
    if (restore) put_back({module_dir, *restore});
}

void finish_replaced(const std::vector<Replaced>& replaced, bool recorded) {
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) recorded ? remove_quietly(it->aside) : put_back(*it);
}

void put_back(const Replaced& replaced) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(replaced.aside, ec))) return;
    remove_quietly(replaced.module);
    // A failure here leaves the aside for the next run to settle.
    fs::rename(replaced.aside, replaced.module, ec);
}

void copy_dir_all(const fs::path& source, const fs::path& destination) {
    create_dirs(destination);
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) throw_errno(ec.value());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        auto type = it->symlink_status(ec).type();
        if (ec) throw_errno(ec.value());
        fs::path target = destination / it->path().filename();
        if (type == fs::file_type::directory) {
            copy_dir_all(it->path(), target);
        } else {
            // Follows a link at the source: its target's content and mode.
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec) throw_errno(ec.value());
        }
        ec.clear();
    }
    if (ec) throw_errno(ec.value());
}

std::optional<fs::path> move_into_place(const fs::path& staging, const fs::path& module,
                                        const std::optional<std::string>& recorded_version) {
    // The aside name starts like a staging name, so the next run finds what
    // a killed run left behind.
    fs::path aside = aside_for(staging, recorded_version);
    std::error_code ec;
    bool had_previous = fs::exists(fs::symlink_status(module, ec));
    if (had_previous) {
        remove_quietly(aside);
        fs::rename(module, aside, ec);
        if (ec) {
            remove_quietly(staging);
            throw_errno(ec.value());
        }
    }
    fs::rename(staging, module, ec);
    if (ec) {
        std::error_code restore;
        if (had_previous) fs::rename(aside, module, restore);
        remove_quietly(staging);
        throw_errno(ec.value());
    }
    if (!had_previous) return std::nullopt;
    return aside;
}

void replace_module_dir(const fs::path& module, const std::function<void(const fs::path& staged)>& make) {
    fs::path staged = tmp_dir_for(module);
    remove_quietly(staged);
    try {
        make(staged);
    } catch (...) {
        remove_quietly(staged);
        throw;
    }
    // Nothing that comes later could need the old entry back.
    if (auto aside = move_into_place(staged, module)) remove_quietly(*aside);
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
