// One directory listing of the repository walk (repo clone and pull): which
// entries are files, which directories, and which are skipped; and the
// walk's tree of the directories named.
// Fields: the directory being listed, the listing body.
#include "commands/repo/directory_tree.hpp"
#include "commands/repo/listing.hpp"
#include "input.hpp"
#include "util/path_parts.hpp"

#include <set>

using namespace orik;
namespace repo = orik::commands::repo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 2);
    Json body = fuzz::registry_body(f[1]);
    repo::DirectoryTree tree;
    std::set<std::string> named;
    for (const repo::ListingEntry& e : repo::listing_entries(f[0], body)) {
        if (e.kind == repo::ListingEntry::Kind::skipped) {
            FUZZ_CHECK(!e.why.empty());
            continue;
        }
        // Whatever the registry names, what is walked or written stays a
        // plain relative path below the target.
        const std::string& p = e.path;
        FUZZ_CHECK(!p.empty() && p.size() <= 4096 && p.front() != '/' && p.back() != '/');
        FUZZ_CHECK(p.find('\0') == std::string::npos && p.find("//") == std::string::npos);
        std::size_t start = 0;
        for (;;) {
            std::size_t end = p.find('/', start);
            std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The writer takes each part as the name it is.
            FUZZ_CHECK(is_name_below(part));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        FUZZ_CHECK(repo::path_depth(p) >= 1);
        // The walk holds each directory it is told of once, and lists it by
        // the path it was given.
        std::optional<repo::DirectoryTree::Id> id = tree.name(p);
        FUZZ_CHECK(id.has_value() == named.insert(p).second);
        FUZZ_CHECK(!id || tree.path(*id) == p);
    }
    return 0;
}
