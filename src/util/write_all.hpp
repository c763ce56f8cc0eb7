#pragma once
// Writing bytes to an open descriptor until every one of them is written.
#include <string_view>

namespace orik {

// Writes all of `bytes` to an open descriptor, going on after a short or an
// interrupted write; fails with the bare system error.
void write_all(int fd, std::string_view bytes);

}  // namespace orik
