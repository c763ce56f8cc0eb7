#pragma once
// Looking up the user and group databases, whose entries may be of any size.
#include <cerrno>
#include <cstddef>
#include <vector>

namespace orik {

// Calls `lookup(buffer, size)` (a getXXX_r) with `buffer` grown until the
// entry fits: 0 or the error it gave. A buffer kept between calls is reused.
template <class Lookup>
int lookup_with_buffer(std::vector<char>& buffer, Lookup lookup) {
    if (buffer.empty()) buffer.resize(16384);
    int err = 0;
    while ((err = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (std::size_t{1} << 24))
        buffer.resize(buffer.size() * 2);
    return err;
}

}  // namespace orik
