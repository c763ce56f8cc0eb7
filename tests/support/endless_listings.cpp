/*
 * Builds each listing afresh from its shape, the directory asked for and the listing's number,
 * keeping nothing between calls. Two shapes put the number into their paths, so no two listings
 * name the same directory; the third goes by the directory's depth alone.
 */
#include "support/endless_listings.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace orik::test {
namespace {

const std::string kEndlessName(255, 'p');

// `count` directories, each given by its "path" or its "name".
Json endless_directories(int count, const char* key, const std::function<std::string(int)>& given) {
    Json files = Json::array();
    for (int i = 0; i < count; ++i) files.push_back({{key, given(i)}, {"type", "dir"}});
    return files;
}

std::string padded_path(std::string path) {
    path.resize(4000, 'x');
    return path;
}

}  // namespace

Json endless_listing(EndlessListing shape, const std::string& dir, int n) {
    switch (shape) {
        case EndlessListing::below_long_parent: {
            std::string parent = kEndlessName;
            // 15 names and 14 slashes make 3839 bytes, which leaves 161 for the next slash, the
            // numbers and the padding.
            for (int i = 1; i < 15; ++i) parent += "/" + kEndlessName;
            return endless_directories(1000, "path",
                                       [&](int i) { return padded_path(fmt::format("{}/{}-{}-", parent, n, i)); });
        }
        case EndlessListing::long_names:
            return endless_directories(1000, "path", [&](int i) { return padded_path(fmt::format("{}-{}-", n, i)); });
        case EndlessListing::below_deep_directory:
            // Twelve names are joined by 11 slashes, so a path with 10 still gets one more long
            // name.
            if (dir.empty() || std::count(dir.begin(), dir.end(), '/') < 11)
                return endless_directories(1, "name", [](int) { return kEndlessName; });
            return endless_directories(2001, "name", [](int i) { return std::to_string(i); });
    }
    return Json::array();
}

}  // namespace orik::test
