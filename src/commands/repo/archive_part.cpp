#include "commands/repo/archive_part.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/dir_list.hpp"
#include "util/temp_copy.hpp"
#include "util/unique_fd.hpp"

namespace orik::commands::repo {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view PART_PREFIX = "orik-wiki-archive-";
constexpr std::string_view PART_SUFFIX = ".part";

// The writer's id in a name of exactly the form clear_archive_part gives.
std::optional<pid_t> part_writer(std::string_view name) {
    if (!name.starts_with(PART_PREFIX) || !name.ends_with(PART_SUFFIX)) return std::nullopt;
    name.remove_prefix(PART_PREFIX.size());
    name.remove_suffix(PART_SUFFIX.size());
    return read_writer_stamp(name);
}

void remove_ended_parts(const fs::path& dir) {
    UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return;
    const pid_t self = ::getpid();
    for (const DirEntry& e : list_sorted(::openat(dir_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        std::optional<pid_t> writer = part_writer(e.name);
        if (e.kind != EntryKind::file || !writer || (*writer != self && !writer_ended(*writer))) continue;
        // Looked at again, not through a link: the listing may be old.
        struct stat st {};
        if (::fstatat(dir_fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(dir_fd.get(), e.name.c_str(), 0);
    }
}

}  // namespace

fs::path clear_archive_part() {
    const fs::path dir = fs::temp_directory_path();
    remove_ended_parts(dir);
    // Made later, exclusively, through no link.
    return dir / fmt::format("{}{}{}", PART_PREFIX, writer_stamp(), PART_SUFFIX);
}

}  // namespace orik::commands::repo
