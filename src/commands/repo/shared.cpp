#include "commands/repo/shared.hpp"

#include <fmt/format.h>

#include "util/json.hpp"

namespace orik::commands::repo {

std::string page_name(std::string_view reference) {
    auto slash = reference.rfind('/');
    return std::string(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
}

void warn_skipped(std::string_view what, std::string_view path, std::string_view why) {
    fmt::print(stderr, "warning: skipping {} {}: {}\n", what, dump_compact(Json(std::string(path))), why);
}

}  // namespace orik::commands::repo
