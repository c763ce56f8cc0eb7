#include "commands/repo/shared.hpp"

namespace orik::commands::repo {

std::string page_name(std::string_view reference) {
    auto slash = reference.rfind('/');
    return std::string(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
}

}  // namespace orik::commands::repo
