#pragma once
// The credential patterns of the secret scan, in the order they report.
#include <span>
#include <string_view>
#include <vector>

#include "util/regex.hpp"

namespace orik::core::lint {

struct SecretPattern {
    std::string_view label;
    std::string_view pattern;
    bool scan_content;  // false: matched against the package path
};

std::span<const SecretPattern> secret_patterns();

struct CompiledSecretPattern {
    const SecretPattern* pattern;
    Regex re;
};

// Each pattern compiled once per run.
std::vector<CompiledSecretPattern> compile_secret_patterns();

}  // namespace orik::core::lint
