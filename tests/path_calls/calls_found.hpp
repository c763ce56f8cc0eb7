#pragma once
// The calls in one scanned source that reach the file system by a path:
//  - the system's calls given a path (::open, ::stat, ::rename, fopen,
//    exec..., written "::name(", "std::name(" or bare), an "...at" call
//    given AT_FDCWD or an absolute name, and AT_FDCWD wherever it is passed;
//  - the std::filesystem operations that take a path (fs::exists,
//    fs::remove, directory iterators, ..., under whatever name the file
//    gives the namespace), and file streams. fs::current_path counts in
//    both forms (its answer names the working directory for the reaches by
//    path that follow; given a path, it changes it), and so does
//    fs::absolute, which asks for that name to join a relative path to;
//  - calls of the access layer's marked entry points (LayerSurface), but
//    not their descriptor forms: a first argument that is plainly a
//    descriptor (x.get(), x.fd(), x.release(), a member declared to give an
//    int, a name declared int or UniqueFd, a ::openat or ::dup call) takes
//    the descriptor overload;
//  - the start of a child program, with the paths its arguments carry, and
//    a path given to it as its working directory.
// A bare call of a name that a function of the same directory declares
// (a verb called rename, a member called open) is that function. A test of
// a file status (fs::exists(fs::symlink_status(p))) reads nothing: the
// status call inside it is the one counted.
#include <set>
#include <string>
#include <vector>

#include "path_calls/cpp_scopes.hpp"
#include "path_calls/layer_surface.hpp"

namespace path_calls {

struct FoundCall {
    int line = 0;
    std::string function;  // as ScannedFile::function_of names it
    // The call with the argument that names the place (the first; the
    // first two for one that takes two paths), as written without spaces:
    // "::stat(script.c_str())", "fs::remove(path)", "read_file(asset)".
    std::string call;
};

// `own_functions`: the names the file's directory declares as functions;
// `int_getters`: the member functions the sources declare as taking nothing
// and giving an int (HeldPrefix::cache()), whose answer, passed first, is a
// descriptor: a path overload could not take it.
std::vector<FoundCall> find_calls(const ScannedFile& file, const LayerSurface& surface,
                                  const std::set<std::string>& own_functions,
                                  const std::set<std::string>& int_getters = {});

}  // namespace path_calls
