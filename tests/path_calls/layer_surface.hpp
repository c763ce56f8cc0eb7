#pragma once
// The access layer's entry points that reach the file system by a path, as
// its headers mark them: a declaration in a header of src/access/ (or of
// src/util/, for a helper there that reaches it by a path) with the comment
// "[path call]" (a function or constructor given a path, or a data member
// whose value is a path the layer uses), or "[starts a program]" (a
// function that starts a child program, whose arguments may be paths). The
// comment stands at the end of the declaration or on the line above it.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "path_calls/cpp_scopes.hpp"

namespace path_calls {

inline constexpr const char* kPathCallTag = "[path call]";
inline constexpr const char* kStartsProgramTag = "[starts a program]";

struct LayerSurface {
    std::set<std::string> functions;         // free functions: "read_file"
    std::set<std::string> static_members;    // "RegularFile::try_open"
    std::set<std::string> classes;           // whose constructors take a path: "RegularFile"
    std::set<std::string> data_members;      // "ProcessOptions::cwd"
    std::set<std::string> program_starters;  // "run_process"
    // Every marked name as its definition is named ("RegularFile::RegularFile").
    std::set<std::string> marked;
    // How many arguments the marked declarations of a function, static
    // member or class take (defaults counted out), by the name above: a call
    // with another number is an overload that was not marked.
    std::map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> arguments;

    bool takes(const std::string& name, std::size_t count) const;
};

// Adds what the file `path` marks; a mark that stands on no declaration is
// a problem ("src/access/fs.hpp:12: ...").
void read_marks(const std::string& path, const ScannedFile& file, LayerSurface& surface,
                std::vector<std::string>& problems);

// Whether the declaration's parameters include a std::filesystem::path.
bool takes_a_path(const ScannedFile& file, const Declaration& d);

// Whether a declaration in the file `path` may carry a mark: the layer's
// folder, and src/util/, whose helpers may reach the layer by a path.
bool may_mark(const std::string& path);

}  // namespace path_calls
