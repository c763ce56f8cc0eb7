#pragma once
// Small rules several `repo` verbs share.
#include <string>
#include <string_view>

namespace orik::commands::repo {

// The part of a reference after its last "/" (the whole of a bare slug).
std::string page_name(std::string_view reference);

// Says on standard error that an entry of `what` ("repository entry") was
// not written, naming it and why; a path past a readable length is cut at
// the start of a character, its whole length in bytes given.
void warn_skipped(std::string_view what, std::string_view path, std::string_view why);

}  // namespace orik::commands::repo
