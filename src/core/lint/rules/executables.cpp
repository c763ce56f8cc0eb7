// Files that must be executable: bin/ entries and the install scripts.
#include <algorithm>
#include <array>

#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

// The execute bits of owner, group and others; one of them is enough to pass.
constexpr unsigned kExecuteBits = 0111;
constexpr std::array<std::string_view, 2> kScriptKeys = {"install", "uninstall"};

// A script value names a file unless it is a command line.
std::optional<std::string> script_file(std::string_view value) {
    while (value.starts_with("./")) value.remove_prefix(2);
    // A space marks a command line: "./install.sh" gives "install.sh", while "bash install.sh"
    // names no file to check and gives nothing.
    if (value.empty() || value.find(' ') != std::string_view::npos) return std::nullopt;
    return std::string(value);
}

}  // namespace

void executables(const Context& context, std::vector<Finding>& out) {
    std::vector<std::string> candidates;
    for (const DirEntry& e : context.list_dir("bin")) {
        std::string path = "bin/" + e.name;
        std::optional<FileStat> st = context.stat(path);
        // Directories and other kinds of entry in bin are left out, since only regular files are
        // to be run.
        if (st && st->kind == EntryKind::file) candidates.push_back(std::move(path));
    }
    const Json& json = context.json();
    if (json.is_object()) {
        auto scripts = json.find("scripts");
        if (scripts != json.end())
            for (std::string_view key : kScriptKeys)
                if (const std::string* value = read::text_ptr(*scripts, key))
                    if (auto file = script_file(*value)) candidates.push_back(std::move(*file));
    }
    // A script in bin can also be named in the manifest and would then be reported twice. Sorting
    // comes first because unique removes only neighbouring duplicates; it also fixes the order of
    // the findings.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const std::string& path : candidates) {
        std::optional<FileStat> st = context.stat(path);
        // A script the manifest names but that is not on disk, or is no regular file, is passed
        // over. Mode 0644 has no bit in common with 0111 and is reported; 0744 shares 0100 and
        // passes.
        if (!st || st->kind != EntryKind::file || (st->mode & kExecuteBits) != 0) continue;
        out.push_back({fill("{} is not executable. The tarball preserves file modes, so every install ships it "
                            "un-runnable (Permission denied). Fix: chmod +x {0}",
                            {path}),
                       Level::warning});
    }
}

}  // namespace orik::core::lint::rules
