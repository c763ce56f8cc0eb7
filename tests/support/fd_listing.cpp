/*
 * Builds the shell line that runs the lister and reads its listing back, one number per line.
 */
#include "support/fd_listing.hpp"

#include <algorithm>
#include <sstream>

namespace orik::test {

std::string exec_fd_lister(const std::filesystem::path& out) {
    return "exec '" + std::string(ORIK_LIST_FDS) + "' '" + out.string() + "'\n";
}

std::vector<int> listed_fds(const std::string& listing) {
    std::vector<int> fds;
    std::istringstream lines(listing);
    // An empty line, or one that does not start with a number, makes stoi throw.
    for (std::string line; std::getline(lines, line);) fds.push_back(std::stoi(line));
    std::sort(fds.begin(), fds.end());
    return fds;
}

}  // namespace orik::test
