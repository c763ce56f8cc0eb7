#pragma once
// The largest answers a real registry sends for a page: a repository
// listing of many files and a full page of search results.
#include <string>

#include "util/json.hpp"

namespace orik::test {

// {"files": [...]}: `count` files of 12 bytes, "notes/file-00000.md" on.
Json file_listing(int count);

// {"results": [...], "total": 100}: a page of 100 results, each page of
// `owner` with a 300-character description.
Json search_page(const std::string& owner);

}  // namespace orik::test
