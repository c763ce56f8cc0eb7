#pragma once
// The whole check: the calls that reach the file system by a path in the
// sources under src/, against the reviewed list. Every call outside the
// access layer (the folder kLayerDir) needs a line of the list, every line of
// the list a call, and every function of the layer or of src/util/ that
// takes a std::filesystem::path and reaches the file system with it a mark,
// so that its callers are counted.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace path_calls {

// Where the list lives, from the top of the checkout.
inline constexpr const char* kListPath = "tests/path_calls/path_calls.txt";
// The access layer: the calls made in its files are its own.
inline constexpr const char* kLayerDir = "src/access/";

struct CheckResult {
    std::vector<std::string> problems;  // each names a file and line, and what to do
    std::vector<std::string> notes;     // the count of lines, and of unsafe ones by file
    // The list as it would agree with the sources: its lines that still
    // match kept as they are, a draft_line for each call it lacks (which
    // the check refuses until it is reviewed), none for the calls that are
    // gone.
    std::string draft;
};

// `sources`: each file under src/ by its path from the top of the
// checkout ("src/main.cpp") with its text.
CheckResult check(const std::map<std::string, std::string>& sources, std::string_view list_text);

}  // namespace path_calls
