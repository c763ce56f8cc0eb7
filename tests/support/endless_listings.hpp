#pragma once
// Repository listings that keep naming new directories, whichever directory
// they are asked for: a walk must stop at its caps with an error, and stay
// small on its way there.
#include <string>

#include "util/json.hpp"

namespace orik::test {

enum class EndlessListing {
    // About 4 MiB each: 1,000 directories with paths of 4,000 bytes, all
    // below one parent of 15 names of 255 bytes.
    below_long_parent,
    // About 4 MiB each: 1,000 directories of one name of 4,000 bytes each,
    // sharing nothing.
    long_names,
    // A few KiB each: below a directory 12 names of 255 bytes deep, 2,001
    // directories by short names, one level deeper each listing.
    below_deep_directory,
};

// The "files" array of the `n`-th listing asked for (from 0), that of the
// directory `dir` ("" for the top).
Json endless_listing(EndlessListing shape, const std::string& dir, int n);

}  // namespace orik::test
