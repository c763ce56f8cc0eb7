#pragma once
// `watch`: how much the signed-in user hears about one page.
#include <optional>
#include <string>

namespace orik {
class RavuClient;
}

namespace orik::commands::page {

// Reads the page's watch state (no level) or sets it to `level`
// ("all", "ignore" or "participating").
void watch(RavuClient& client, const std::string& reference, const std::optional<std::string>& level);

}  // namespace orik::commands::page
