/*
 * Turns tag comments in a scanned header into the name sets and argument counts of a LayerSurface.
 * read_marks ties each tag to a declaration, and the declaration's shape decides which set its
 * name joins. Files add to the same surface one after another, and a misplaced tag is appended to
 * the problems while reading goes on. takes then answers from the counts gathered so far, so it
 * belongs after the marks are read.
 */
#include "path_calls/layer_surface.hpp"

#include <cstdint>

#include "path_calls/names.hpp"

namespace path_calls {
namespace {

// The declaration a mark on `comment` stands on: the one whose lines hold
// a trailing mark, or the first one below a mark on a line of its own.
const Declaration* marked_declaration(const ScannedFile& file, const Comment& comment) {
    const Declaration* best = nullptr;
    for (const Declaration& d : file.declarations) {
        if (comment.trailing) {
            if (d.first_line <= comment.line && comment.line <= d.last_line) return &d;
        } else if (d.first_line > comment.line && (!best || d.first_line < best->first_line)) {
            // Taking the smallest first_line means the declarations need not be sorted; with two
            // on the same line, the earlier in the vector wins.
            best = &d;
        }
    }
    return best;
}

// The fewest and the most arguments a function declaration takes.
std::pair<std::size_t, std::size_t> argument_range(const ScannedFile& file, const Declaration& d) {
    const std::vector<Token>& t = file.tokens;
    if (d.params_close <= d.params_open + 1) return {0, 0};
    std::size_t params = 1, defaulted = 0;
    bool variadic = false;
    for (std::size_t k = d.params_open + 1; k < d.params_close; ++k) {
        const Token& token = t[k];
        if (token.kind == TokenKind::punct &&
            (token.text == "(" || token.text == "[" || token.text == "{" || token.text == "<")) {
            // Jumping over a bracketed group keeps its commas and equals signs out of the counts:
            // "(std::map<int, int> m, int n = 0)" has one outer comma and one default, giving {1,
            // 2}.
            k = token.text == "<" ? matching_angle(t, k) : matching(t, k);
        } else if (token.kind == TokenKind::punct && token.text == ",") {
            ++params;
        } else if (token.kind == TokenKind::punct && token.text == "=") {
            ++defaulted;
        } else if (token.kind == TokenKind::punct && token.text == "...") {
            variadic = true;
        }
    }
    if (params == 1 && t[d.params_open + 1].text == "void") return {0, 0};
    return {params - defaulted, variadic ? SIZE_MAX : params};
}

}  // namespace

bool LayerSurface::takes(const std::string& name, std::size_t count) const {
    auto it = arguments.find(name);
    // Without a recorded range there is nothing to compare, so the name alone decides; data
    // members and program starters record none.
    if (it == arguments.end()) return true;
    for (const auto& [fewest, most] : it->second)
        if (fewest <= count && count <= most) return true;
    return false;
}

void read_marks(const std::string& path, const ScannedFile& file, LayerSurface& surface,
                std::vector<std::string>& problems) {
    for (const Comment& comment : file.comments) {
        bool path_call = comment.text == kPathCallTag;
        bool starts_program = comment.text == kStartsProgramTag;
        if (!path_call && !starts_program) continue;
        const Declaration* d = marked_declaration(file, comment);
        std::string where = path + ":" + std::to_string(comment.line) + ": ";
        // The length test must precede substr, since size() - 4 would wrap on a shorter path and
        // make substr throw.
        if (!may_mark(path) || path.size() < 4 || path.substr(path.size() - 4) != ".hpp") {
            problems.push_back(where + "only a declaration in a header of src/access/ or src/util/ is marked " +
                               comment.text);
            continue;
        }
        if (!d) {
            problems.push_back(where + comment.text + " stands on no declaration");
            continue;
        }
        const std::string name = last_part(d->name);
        const std::string owner = owner_part(d->name);
        // The key has to equal the name stored in the sets below: "RegularFile::try_open" stays
        // whole, while the constructor "RegularFile::RegularFile" becomes "RegularFile".
        std::string key = d->function && !owner.empty() && last_part(owner) != name ? d->name : name;
        if (starts_program) {
            surface.program_starters.insert(name);
        } else if (!d->function) {
            surface.data_members.insert(d->name);
        } else if (!owner.empty() && last_part(owner) == name) {
            surface.classes.insert(name);
        } else if (!owner.empty()) {
            surface.static_members.insert(d->name);
        } else {
            surface.functions.insert(name);
        }
        // Marked overloads share a key and add one range each, and a count fitting any of them is
        // accepted.
        if (d->function && !starts_program) surface.arguments[key].push_back(argument_range(file, *d));
        surface.marked.insert(d->name);
    }
}

bool takes_a_path(const ScannedFile& file, const Declaration& d) {
    if (!d.function) return false;
    const std::vector<Token>& t = file.tokens;
    // Starting two tokens in keeps k - 2 from falling before the opening parenthesis. A path
    // nested in another type, such as a vector of fs::path, counts too.
    for (std::size_t k = d.params_open + 2; k < d.params_close && k < t.size(); ++k)
        if (t[k].text == "path" && t[k - 1].text == "::" && (t[k - 2].text == "filesystem" || t[k - 2].text == "fs"))
            return true;
    return false;
}

bool may_mark(const std::string& path) {
    // rfind from position 0 is a prefix test, so the path must be relative to the source root with
    // forward slashes.
    return path.rfind("src/access/", 0) == 0 || path.rfind("src/util/", 0) == 0;
}

}  // namespace path_calls
