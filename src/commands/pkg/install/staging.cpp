// Staging directories beside module directories, tree copies and the tar probe.
#include <unistd.h>

#include "commands/pkg/install/internal.hpp"
#include "util/process.hpp"
#include "util/utf8.hpp"

namespace orik::commands::pkg::install {

namespace fs = std::filesystem;

namespace {

std::string last_component(const fs::path& dir) { return utf8_lossy(dir.filename().string()); }

}  // namespace

fs::path tmp_dir_for(const fs::path& module_dir) {
    std::string last = module_dir.has_filename() ? last_component(module_dir) : "pkg";
    return module_dir.parent_path() / fmt::format("{}.tmp-{}", last, ::getpid());
}

void sweep_stale_tmp_dirs(const fs::path& module_dir) {
    if (!module_dir.has_filename()) return;
    fs::path parent = module_dir.parent_path();
    std::string prefix = last_component(module_dir) + ".tmp-";
    std::error_code ec;
    fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = utf8_lossy(it->path().filename().string());
        if (name.rfind(prefix, 0) != 0) continue;
        std::error_code type_ec;
        auto type = it->symlink_status(type_ec).type();
        if (type_ec) continue;
        // A directory tree goes whole; a link goes itself; a plain file stays.
        if (type == fs::file_type::directory || type == fs::file_type::symlink) remove_quietly(it->path());
        if (ec) return;
    }
}

void copy_dir_all(const fs::path& source, const fs::path& destination) {
    create_dirs(destination);
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) throw_os(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        auto type = it->symlink_status(ec).type();
        if (ec) throw_os(ec);
        fs::path target = destination / it->path().filename();
        if (type == fs::file_type::directory) {
            copy_dir_all(it->path(), target);
        } else {
            // Follows a link at the source: its target's content and mode.
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
            if (ec) throw_os(ec);
        }
        ec.clear();
    }
    if (ec) throw_os(ec);
}

void move_into_place(const fs::path& staging, const fs::path& module) {
    // The aside name starts like a staging name, so a run killed between the
    // two renames leaves something the next install's sweep removes.
    fs::path aside = fs::path(staging.string() + "-old");
    std::error_code ec;
    bool had_previous = fs::exists(fs::symlink_status(module, ec));
    if (had_previous) {
        remove_quietly(aside);
        fs::rename(module, aside, ec);
        if (ec) {
            remove_quietly(staging);
            throw_os(ec);
        }
    }
    fs::rename(staging, module, ec);
    if (ec) {
        std::error_code restore;
        if (had_previous) fs::rename(aside, module, restore);
        remove_quietly(staging);
        throw_os(ec);
    }
    if (had_previous) remove_quietly(aside);
}

bool tar_is_gnu() {
    static const bool GNU = [] {
        try {
            ProcessOptions options;
            options.capture_stdout = options.capture_stderr = true;
            options.null_stdin = true;
            ProcessResult r = run_process({"tar", "--version"}, options);
            return utf8_lossy(r.out).find("GNU tar") != std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return GNU;
}

}  // namespace orik::commands::pkg::install
