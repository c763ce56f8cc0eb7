/*
 * Compares the calls by path found in a set of sources with a reviewed list, and builds the list
 * that would agree with them. The constructor parses the list and scans each source; run() then
 * reads the marks, gathers the names that find_calls needs, collects the calls, and ends with
 * check_marks() and compare(). That order matters, since whether a call counts depends on marks
 * and names from other files. Calls are matched by file, function and text, not by line, so code
 * may move within its function without a change to the list.
 */
#include "path_calls/checker.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "path_calls/calls_found.hpp"
#include "path_calls/cpp_scopes.hpp"
#include "path_calls/layer_surface.hpp"
#include "path_calls/names.hpp"
#include "path_calls/reviewed_list.hpp"

namespace path_calls {
namespace {

using Key = std::tuple<std::string, std::string, std::string>;  // file, function, call

struct Occurrences {
    std::vector<int> lines;  // in the order found
};


// "src/util/a.cpp" gives "src/util". A path without a slash comes back whole, because rfind then
// gives npos and substr takes everything.
std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// rfind from position 0 can match only at the start, so this is a prefix test. The slash that ends
// kLayerDir keeps a folder such as src/access_old/ out.
bool in_layer(const std::string& path) { return path.rfind(kLayerDir, 0) == 0; }

// "int cache() const": a member that takes nothing and gives an int.
bool gives_an_int(const ScannedFile& file, const Declaration& d) {
    // In "int cache() const" the tokens are int at 0, cache at 1, "(" at 2 and ")" at 3: brackets
    // side by side mean no parameters, and the token two before the "(" is the type. Testing
    // params_open first keeps that index from going below zero.
    return d.function && !owner_part(d.name).empty() && d.params_close == d.params_open + 1 &&
           d.params_open >= 2 && file.tokens[d.params_open - 2].text == "int";
}

// The size test comes first so that size() - 4 cannot wrap round on a short path.
bool is_header(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".hpp") == 0; }

std::string how_to_mend(const std::string& file, const std::string& function, const std::string& call) {
    return "\n    Ask the access layer (" + std::string(kLayerDir) +
           ") instead: a held place, a name below it, a private directory, a file made unnamed.\n    Where the call "
           "must stay, add a reviewed line to " +
           std::string(kListPath) + ":\n    " + draft_line(file, function, call);
}

class Check {
public:
    Check(const std::map<std::string, std::string>& sources, std::string_view list_text) {
        list_ = parse_list(list_text, kListPath, result_.problems);
        for (const auto& [path, text] : sources) scanned_.emplace(path, scan(text));
    }

    CheckResult run() {
        // The marks of all files are read before any call is looked for, as a call may be of an
        // entry point whose mark stands in a file later in path order.
        for (const auto& [path, file] : scanned_) read_marks(path, file, surface_, result_.problems);
        std::map<std::string, std::set<std::string>> own;  // directory -> function names
        std::set<std::string> int_getters;
        for (const auto& [path, file] : scanned_)
            for (const Declaration& d : file.declarations) {
                if (d.function) own[directory_of(path)].insert(last_part(d.name));
                if (gives_an_int(file, d)) int_getters.insert(last_part(d.name));
            }
        for (const auto& [path, file] : scanned_) {
            for (FoundCall& call : find_calls(file, surface_, own[directory_of(path)], int_getters)) {
                // Noted before the next test can drop the call: check_marks() needs the calls made
                // inside the layer and inside marked functions too.
                if (may_mark(path))
                    util_calls_[call.function].push_back(path + ":" + std::to_string(call.line) + ": " + call.call);
                // A call inside a marked function is not listed, because the calls of that
                // function are counted in its place.
                if (in_layer(path) || (may_mark(path) && surface_.marked.count(call.function))) continue;
                Key key{path, call.function, call.call};
                // Has to be tested before found_[key] makes the entry below; this way order_ holds
                // each key once.
                if (!found_.count(key)) order_.push_back(key);
                found_[key].lines.push_back(call.line);
            }
        }
        check_marks();
        compare();
        // Moves the result out, so a Check is good for one run().
        return std::move(result_);
    }

private:
    // A function of the layer or of src/util/ that takes a path and reaches
    // the file system, with no declaration of its name marked: its callers
    // would go uncounted.
    void check_marks() {
        for (const auto& [path, file] : scanned_) {
            if (!may_mark(path) || !is_header(path)) continue;
            for (const Declaration& d : file.declarations) {
                // The declaration is in a header while the call may be in a .cpp file. They meet
                // by name: f declared inside class A and a definition written A::f both read
                // "A::f".
                if (!takes_a_path(file, d) || surface_.marked.count(d.name) || !util_calls_.count(d.name)) continue;
                result_.problems.push_back(
                    path + ":" + std::to_string(d.first_line) + ": " + d.name +
                    " takes a path and reaches the file system with it (" + util_calls_.at(d.name).front() +
                    "), but no declaration of it is marked " + kPathCallTag +
                    ": mark it so that each call of it outside the layer is counted");
            }
        }
    }

    void compare() {
        std::map<Key, const ListedCall*> listed;
        for (const ListedCall& call : list_.calls) {
            Key key{call.file, call.function, call.call};
            if (listed.count(key)) {
                result_.problems.push_back(std::string(kListPath) + ":" + std::to_string(call.line) +
                                           ": the same call as line " + std::to_string(listed[key]->line));
                // The first of two equal lines stays the one in use; the later one is reported as
                // a repeat and not tested against the sources as well.
                continue;
            }
            // The pointer stays good because list_.calls is not changed after the constructor.
            listed[key] = &call;
            if (!found_.count(key))
                result_.problems.push_back(std::string(kListPath) + ":" + std::to_string(call.line) +
                                           ": no call in src/ matches this line any more (" + call.file + " | " +
                                           call.function + " | " + call.call +
                                           "): remove it, or write the call as it now stands");
        }
        // Sorts by file, then by the first line the call stands on. The calls of a file must be
        // side by side, since the draft puts a blank line wherever the file changes.
        std::sort(order_.begin(), order_.end(), [&](const Key& a, const Key& b) {
            return std::tie(std::get<0>(a), found_.at(a).lines.front()) <
                   std::tie(std::get<0>(b), found_.at(b).lines.front());
        });
        std::map<std::string, int> unsafe;
        std::size_t matched = 0;
        std::string last_file;
        draft_header();
        for (const Key& key : order_) {
            const auto& [file, function, call] = key;
            if (!last_file.empty() && file != last_file) result_.draft += "\n";
            last_file = file;
            auto it = listed.find(key);
            if (it == listed.end()) {
                result_.problems.push_back(file + ":" + std::to_string(found_[key].lines.front()) + ": " + call +
                                           " in " + function + " reaches the file system by a path, and " +
                                           kListPath + " has no line for it." + how_to_mend(file, function, call));
                result_.draft += draft_line(file, function, call) + "\n";
                continue;
            }
            // Counts keys, not places: a call written twice in one function adds one here, and at
            // most one to the unsafe count.
            ++matched;
            if (it->second->unsafe()) ++unsafe[file];
            result_.draft += it->second->text + "\n";
        }
        std::size_t unsafe_total = 0;
        std::string where;
        for (const auto& [file, n] : unsafe) {
            unsafe_total += static_cast<std::size_t>(n);
            where += "\n    " + file + ": " + std::to_string(n);
        }
        result_.notes.push_back(std::to_string(matched) +
                                " calls reach the file system by a path outside the access layer, "
                                "each on a reviewed line; " +
                                std::to_string(unsafe_total) + " of them unsafe" +
                                (where.empty() ? "" : ":" + where));
    }

    void draft_header() {
        // A copy, so that blank lines at its end can be dropped and a single one put back, however
        // many the list had there.
        std::vector<std::string> header = list_.header;
        while (!header.empty() && header.back().find_first_not_of(" \t\r") == std::string::npos) header.pop_back();
        for (const std::string& line : header) result_.draft += line + "\n";
        if (!header.empty()) result_.draft += "\n";
    }

    ReviewedList list_;
    std::map<std::string, ScannedFile> scanned_;
    LayerSurface surface_;
    std::map<std::string, std::vector<std::string>> util_calls_;  // function -> "file:line: call"
    std::map<Key, Occurrences> found_;
    std::vector<Key> order_;
    CheckResult result_;
};

}  // namespace

CheckResult check(const std::map<std::string, std::string>& sources, std::string_view list_text) {
    return Check(sources, list_text).run();
}

}  // namespace path_calls
