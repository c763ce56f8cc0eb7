// Credentials in the publish tree.
#include <array>

#include "core/lint/rules/families.hpp"
#include "core/lint/secret_patterns.hpp"
#include "util/utf8.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::uint64_t kSecretScanCap = 1024 * 1024;
constexpr std::size_t kBinaryProbeChars = 4096;

constexpr std::string_view kPathHit = "{} detected in {}. Move it outside the publish tree or add it to .orikignore.";
constexpr std::string_view kContentHit =
    "{} pattern detected in {}. Rotate the secret and remove it from this file before publishing.";

// A NUL among the first characters (not bytes) marks the file as binary.
bool looks_binary(std::string_view text) {
    std::size_t chars = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
        if (++chars > kBinaryProbeChars) return false;
        if (c == '\0') return true;
    }
    return false;
}

}  // namespace

void secrets(const Context& context, std::vector<Finding>& out) {
    std::vector<CompiledSecretPattern> patterns = compile_secret_patterns();
    std::vector<Regex> content;
    for (const CompiledSecretPattern& p : patterns)
        if (p.pattern->scan_content) content.push_back(p.re);
    // One pass tells the usual file, which holds no credential at all, from
    // the rare one; only that one is searched pattern by pattern for the report.
    RegexSet any_credential(std::move(content));
    for (const std::string& path : context.publish_tree()) {
        for (const CompiledSecretPattern& p : patterns)
            if (!p.pattern->scan_content && regex_search(*p.re, path))
                out.push_back({fill(kPathHit, {std::string(p.pattern->label), path}), Level::error});
        // Larger files are only stat'ed, never read.
        std::optional<FileStat> st = context.stat(path);
        if (!st || st->kind != EntryKind::file || st->size > kSecretScanCap) continue;
        std::optional<std::string> text = context.read_text(path, kSecretScanCap);
        if (!text || !utf8_valid(*text) || looks_binary(*text)) continue;
        if (!any_credential.any_match(*text)) continue;
        for (const CompiledSecretPattern& p : patterns)
            if (p.pattern->scan_content && regex_search(*p.re, *text))
                out.push_back({fill(kContentHit, {std::string(p.pattern->label), path}), Level::error});
    }
}

}  // namespace orik::core::lint::rules
