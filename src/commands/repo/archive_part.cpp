#include "commands/repo/archive_part.hpp"

#include <unistd.h>

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/temp_copy.hpp"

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

}  // namespace

fs::path clear_archive_part() {
    const fs::path dir = fs::temp_directory_path();
    // This process has made no part yet: one under its id is an ended run's.
    remove_ended_writers_files(dir, [self = ::getpid()](std::string_view name) {
        std::optional<pid_t> writer = part_writer(name);
        return writer && (*writer == self || writer_ended(*writer));
    });
    // Made later, exclusively, through no link.
    return dir / fmt::format("{}{}{}", PART_PREFIX, writer_stamp(), PART_SUFFIX);
}

}  // namespace orik::commands::repo
