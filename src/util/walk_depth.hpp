#pragma once
// How deep a walk of a directory tree may go. A walk spends a frame or a
// descriptor on every level it goes down; a tree nested without end (laid by
// another user in a directory they may write in, or named by a registry's
// listings) must end it with an error long before either runs out, whatever
// the limits of the machine. No real tree comes near.
#include <cstddef>
#include <string_view>

#include "util/error.hpp"

namespace orik {

// The levels of directories a walk goes below the one it starts in.
inline constexpr std::size_t kMaxWalkDepth = 64;

// A walk stopped at `path`, a directory one level past kMaxWalkDepth:
// "{what} {path} is more than 64 levels deep". A type of its own so that a
// step that swallows what it cannot read lets this one through: the walk
// did not reach the whole tree, and no result may say it did.
class TooDeep : public Error {
public:
    TooDeep(std::string_view what, std::string_view path);
};

}  // namespace orik
