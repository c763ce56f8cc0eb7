// path-calls: checks that every call reaching the file system by a path
// outside the access layer (src/access/) has a reviewed line in
// tests/path_calls/path_calls.txt, and every line there a call. It reads
// the sources, not a binary. The suite runs it as
// PathCalls.ListAgreesWithTheSources.
//
//   path-calls SOURCE_DIR           check; on a problem, exit 1 naming the
//                                   file and line and how to mend it
//   path-calls --draft SOURCE_DIR   print the list as it would agree with the
//                                   sources: the lines that still match as
//                                   they are, a line with placeholders ("? ...")
//                                   for each new call, which the check refuses
//                                   until they are reviewed, none for a call
//                                   that is gone
//
// What counts as such a call, and how a function of the layer is marked as
// one, is described in calls_found.hpp and layer_surface.hpp; the README's
// "Reaching the file system" says how to add a line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "path_calls/checker.hpp"

namespace {

namespace fs = std::filesystem;

bool read(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return true;
}

int usage() {
    std::cerr << "usage: path-calls [--draft] SOURCE_DIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool draft = argc == 3 && std::string(argv[1]) == "--draft";
    if (argc != 2 && !draft) return usage();
    const fs::path root = argv[argc - 1];

    std::map<std::string, std::string> sources;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / "src", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (!it->is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
        std::string text;
        if (!read(it->path(), text)) {
            std::cerr << it->path().string() << ": cannot be read\n";
            return 1;
        }
        sources.emplace(it->path().lexically_relative(root).generic_string(), std::move(text));
    }
    std::string list;
    if (ec || sources.empty() || !read(root / path_calls::kListPath, list)) {
        std::cerr << "path-calls: no sources under " << (root / "src").string() << " or no "
                  << (root / path_calls::kListPath).string() << "\n";
        return 1;
    }

    if (draft && list.find_first_not_of(" \t\r\n") == std::string::npos) {
        // "--draft . > list" empties the list before it is read: its
        // reviewed lines would be lost.
        std::cerr << "path-calls: " << (root / path_calls::kListPath).string()
                  << " is empty; write the draft to another file, then move it over the list\n";
        return 1;
    }
    path_calls::CheckResult result = path_calls::check(sources, list);
    if (draft) {
        std::cout << result.draft;
        return 0;
    }
    for (const std::string& problem : result.problems) std::cerr << problem << "\n";
    if (!result.problems.empty()) {
        std::cerr << result.problems.size() << " problem(s). A draft of the whole list: path-calls --draft "
                  << root.string() << "\n";
        return 1;
    }
    for (const std::string& note : result.notes) std::cout << note << "\n";
    return 0;
}
