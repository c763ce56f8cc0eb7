#pragma once
// The search for a hero image a package holds without declaring it.
#include <filesystem>
#include <optional>
#include <string>

#include "core/lint/context.hpp"

namespace orik::core::lint {

// The package path of the first image whose name holds "hero" in docs/, then
// screenshots/, then the package directory; names in byte order, as on disk.
std::optional<std::string> find_hero_image(const Context& context);
std::optional<std::string> find_hero_image(const std::filesystem::path& dir);

}  // namespace orik::core::lint
