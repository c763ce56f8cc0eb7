#include "commands/repo/shared.hpp"

#include <fmt/format.h>

#include "output.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace orik::commands::repo {

std::string page_name(std::string_view reference) {
    auto slash = reference.rfind('/');
    return std::string(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
}

void warn_skipped(std::string_view what, std::string_view path, std::string_view why) {
    // Enough to tell entries apart; a registry's paths may run to megabytes.
    constexpr std::size_t SHOWN_PATH_BYTES = 200;
    std::string shown = dump_compact(Json(std::string(utf8_truncate_bytes(path, SHOWN_PATH_BYTES))));
    if (path.size() > SHOWN_PATH_BYTES) shown += fmt::format("... ({} bytes)", path.size());
    // A registry's path may hold controls a terminal would act on.
    output::note(fmt::format("warning: skipping {} {}: {}", what, shown, why));
}

}  // namespace orik::commands::repo
