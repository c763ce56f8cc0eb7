#pragma once
// Small rules several `repo` verbs share.
#include <string>
#include <string_view>

namespace orik::commands::repo {

// The part of a reference after its last "/" (the whole of a bare slug).
std::string page_name(std::string_view reference);

}  // namespace orik::commands::repo
