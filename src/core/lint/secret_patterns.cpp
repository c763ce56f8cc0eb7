#include "core/lint/secret_patterns.hpp"

#include <array>

namespace orik::core::lint {
namespace {

// RE2's \b is an ASCII word boundary, which is what these ASCII tokens need:
// a token glued to an accented letter still reports.
constexpr std::array<SecretPattern, 9> kSecretPatterns = {{
    {"GitHub personal access token", R"(\bgh[pousr]_[A-Za-z0-9]{36,}\b)", true},
    {"AWS access key id", R"(\bAKIA[0-9A-Z]{16}\b)", true},
    {"Stripe live key", R"(\bsk_live_[A-Za-z0-9]{24,}\b)", true},
    {"Anthropic API key", R"(\bsk-ant-[A-Za-z0-9_\-]{32,}\b)", true},
    {"OpenAI API key", R"(\bsk-[A-Za-z0-9]{32,}\b)", true},
    {"GitLab personal access token", R"(\bglpat-[A-Za-z0-9_\-]{20,}\b)", true},
    {"Slack webhook", R"(hooks\.slack\.com/services/[A-Za-z0-9/_\-]+)", true},
    {"Private key file (.pem/.key)", R"(\.(pem|key)$)", false},
    {"PEM-encoded private key", R"(-----BEGIN ((RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY)", true},
}};

}  // namespace

std::span<const SecretPattern> secret_patterns() { return kSecretPatterns; }

std::vector<CompiledSecretPattern> compile_secret_patterns() {
    std::vector<CompiledSecretPattern> out;
    for (const SecretPattern& p : kSecretPatterns)
        if (Regex re = compile_regex(p.pattern)) out.push_back({&p, std::move(re)});
    return out;
}

}  // namespace orik::core::lint
