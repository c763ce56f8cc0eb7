#include "path_calls/layer_surface.hpp"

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
            best = &d;
        }
    }
    return best;
}

}  // namespace

void read_marks(const std::string& path, const ScannedFile& file, LayerSurface& surface,
                std::vector<std::string>& problems) {
    for (const Comment& comment : file.comments) {
        bool path_call = comment.text == kPathCallTag;
        bool starts_program = comment.text == kStartsProgramTag;
        if (!path_call && !starts_program) continue;
        const Declaration* d = marked_declaration(file, comment);
        std::string where = path + ":" + std::to_string(comment.line) + ": ";
        if (path.rfind("src/util/", 0) != 0 || path.size() < 4 || path.substr(path.size() - 4) != ".hpp") {
            problems.push_back(where + "only a declaration in a header of src/util/ is marked " + comment.text);
            continue;
        }
        if (!d) {
            problems.push_back(where + comment.text + " stands on no declaration");
            continue;
        }
        const std::string name = last_part(d->name);
        const std::string owner = owner_part(d->name);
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
        surface.marked.insert(d->name);
    }
}

bool takes_a_path(const ScannedFile& file, const Declaration& d) {
    if (!d.function) return false;
    const std::vector<Token>& t = file.tokens;
    for (std::size_t k = d.params_open + 2; k < d.params_close && k < t.size(); ++k)
        if (t[k].text == "path" && t[k - 1].text == "::" && (t[k - 2].text == "filesystem" || t[k - 2].text == "fs"))
            return true;
    return false;
}

}  // namespace path_calls
