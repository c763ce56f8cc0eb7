#pragma once
// Where bare program names are found on PATH, remembered between starts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orik {

// The directories a PATH value names, in its order; an empty one stands for
// the working directory.
std::vector<std::string_view> path_dirs(std::string_view path_var);

// The regular, executable file a bare name stands for on the current PATH,
// remembered per name and PATH value. Nothing for a name with a slash, no
// PATH, a PATH with a relative directory (where it leads depends on the
// child's working directory) or a name found nowhere: the caller then leaves
// the search to the system.
// [path call]
std::optional<std::string> find_program(const std::string& name);

// Drops what find_program remembers for the name on the current PATH: a
// program found there that failed to start is searched for again next time.
void forget_program(const std::string& name);

}  // namespace orik
