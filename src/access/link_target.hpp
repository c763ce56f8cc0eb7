#pragma once
// Reading what a symbolic link holds, at any length.
#include <filesystem>
#include <optional>
#include <string>

namespace orik {

// The target of the link `name` in the open directory `dir` (which may be
// an O_PATH descriptor); nothing, with errno set, when it cannot be read.
std::optional<std::string> link_target(int dir, const std::string& name);

// The target of the link `name` in the open directory `dir` when it leads
// to nothing (what it names is missing, or a directory on the way there);
// nothing for anything else, a link that leads somewhere too.
std::optional<std::string> dangling_link_target(int dir, const std::string& name);
// The same for the link at `path`.
// [path call]
std::optional<std::string> dangling_link_target(const std::filesystem::path& path);

}  // namespace orik
