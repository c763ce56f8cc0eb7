#pragma once
// The licensing stance a package's tags declare, and how it squares with the
// source visibility of its registry page.
#include <cstdint>
#include <vector>

#include "core/lint/lint.hpp"
#include "core/manifest.hpp"

namespace orik::core::lint {

enum class LicenseStance : std::uint8_t { none, open_source, closed_source };

// Closed-source tags win over open-source ones.
LicenseStance license_tag(const manifest::Manifest& manifest);

// Zero or one warning; `page` is a 2xx page-record body.
std::vector<Finding> license_visibility_finding(const manifest::Manifest& manifest, const Json& page);

}  // namespace orik::core::lint
