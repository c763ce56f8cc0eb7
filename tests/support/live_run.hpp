#pragma once
// What a run that goes on holds on an entry it made: the lock that tells a
// later run to leave the entry, whatever process id its name carries.
#include <filesystem>

#include "access/unique_fd.hpp"

namespace orik::test {

// Holds the entry at `path` (a file or a directory) as a live run does, for
// as long as the result stays open.
UniqueFd hold_as_a_live_run(const std::filesystem::path& path);

}  // namespace orik::test
