#pragma once
// Reading what a symbolic link holds, at any length.
#include <optional>
#include <string>

namespace orik {

// The target of the link `name` in the open directory `dir` (which may be
// an O_PATH descriptor); nothing, with errno set, when it cannot be read.
std::optional<std::string> link_target(int dir, const std::string& name);

}  // namespace orik
