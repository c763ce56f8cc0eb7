#include "commands/repo/archive_part.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "access/dir_list.hpp"
#include "access/private_dir.hpp"
#include "access/temp_copy.hpp"

namespace orik::commands::repo {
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

}  // namespace

std::string archive_part_name() { return fmt::format("{}{}{}", PART_PREFIX, writer_stamp(), PART_SUFFIX); }

void remove_ended_archive_parts(int dir) {
    // A run puts one part in its directory and nothing else: a directory of
    // the user's that another user renamed to that form is left whole.
    remove_ended_private_dirs(dir, ARCHIVE_PART_TAG, [](const DirEntry& e) {
        return e.kind == EntryKind::file && part_writer(e.name).has_value();
    });
    remove_ended_writers_files(dir, [](std::string_view name) { return part_writer(name).has_value(); });
}

}  // namespace orik::commands::repo
