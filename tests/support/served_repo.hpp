#pragma once
// A repository served by the fake registry the way the registry serves one
// to `repo clone` and `pull`.
#include <map>
#include <string>

#include "support/fake_registry.hpp"
#include "util/json.hpp"

namespace orik::test {

// One listing per directory (by its "path" query) and the files below
// ".../files/"; a directory or file not in the maps answers 404.
struct ServedRepo {
    std::map<std::string, Json> listings;      // directory -> "files" array
    std::map<std::string, std::string> files;  // repository path -> bytes

    void serve(FakeRegistry& registry, const std::string& page) const;
};

}  // namespace orik::test
