#pragma once
// The descriptors a child started with, as the lister (tests/stubs/list_fds.cpp)
// reports them.
#include <filesystem>
#include <string>
#include <vector>

namespace orik::test {

// The shell line that makes a stub script the lister, its listing written
// to `out`. The shell holds its script open close-on-exec, so what is listed
// is what the script was started with.
std::string exec_fd_lister(const std::filesystem::path& out);

// The numbers of a listing's descriptors, in order.
std::vector<int> listed_fds(const std::string& listing);

}  // namespace orik::test
