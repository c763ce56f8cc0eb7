/*
 * Generates big registry answers from a counter, so that equal arguments give equal JSON.
 */
#include "support/large_answers.hpp"

#include <fmt/format.h>

namespace orik::test {

Json file_listing(int count) {
    Json files = Json::array();
    for (int i = 0; i < count; ++i) {
        // Five padded digits keep the names equally long and in sorted order up to 100000 files; a
        // count of 3 ends at notes/file-00002.md.
        std::string name = fmt::format("notes/file-{:05}.md", i);
        files.push_back({{"name", name},
                         {"path", name},
                         {"type", "file"},
                         {"size", 12},
                         {"sha", "3f786850e387550fdab836ed7e6dc881de23001b"}});
    }
    return {{"files", files}};
}

Json search_page(const std::string& owner) {
    Json results = Json::array();
    // The descriptions alone come to 100 * 300 = 30000 bytes.
    for (int i = 0; i < 100; ++i)
        results.push_back({{"slug", fmt::format("{}/page-{}", owner, i)},
                           {"title", fmt::format("Page {}", i)},
                           {"description", std::string(300, 'd')},
                           {"tags", {"tools", "images"}},
                           {"installs_30d", i},
                           {"updated_at", "2025-01-01T00:00:00Z"}});
    return {{"results", results}, {"total", 100}};
}

}  // namespace orik::test
