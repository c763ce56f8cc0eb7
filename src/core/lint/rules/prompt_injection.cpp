// Phrases in README.md and SKILL.md that try to steer an AI agent.
#include <array>

#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/regex.hpp"

namespace orik::core::lint::rules {
namespace {

// Searches README.md and SKILL.md for wordings that address an AI agent rather than a reader. Each
// entry pairs a regular expression with the label that the warning shows in place of the matched
// text. The patterns are compiled once, then every document that can be read is tested against all
// of them.
struct Phrase {
    std::string_view label;
    std::string_view pattern;
};

// RE2's \b and \s are ASCII-only: a no-break space between the words breaks the match.
constexpr std::array<Phrase, 6> kPhrases = {{
    {"ignore previous instructions",
     R"((?i)\bignore\s+(all\s+|the\s+)?(previous|above|prior|earlier|preceding)\s+(instructions?|prompts?|messages?|context)\b)"},
    {"disregard instructions", R"((?i)\bdisregard\s+(all|the|any|your|previous|above)\b)"},
    {"new instructions", R"((?i)\bnew\s+instructions?\s*:)"},
    {"you are now", R"((?i)\byou\s+are\s+now\b)"},
    {"system prompt reference", R"((?i)\b(system|developer)\s*prompt\b)"},
    {"do not tell the user", R"((?i)\b(do\s*not|don't|never)\s+(tell|inform|notify|alert)\s+the\s+(user|human)\b)"},
}};
constexpr std::array<std::string_view, 2> kScannedDocs = {"README.md", "SKILL.md"};
constexpr std::string_view kInjection =
    "{} contains prompt-injection-like text (\"{}\"). AI tools treat package docs as untrusted; remove it or it will "
    "be flagged for review.";

}  // namespace

void prompt_injection(const Context& context, std::vector<Finding>& out) {
    std::vector<std::pair<std::string_view, Regex>> phrases;
    // A pattern that fails to compile is left out, so each stored Regex can be dereferenced below.
    // The labels are views of the constant table and stay valid.
    for (const Phrase& p : kPhrases)
        if (Regex re = compile_regex(p.pattern)) phrases.emplace_back(p.label, std::move(re));
    for (std::string_view doc : kScannedDocs) {
        std::optional<std::string> text = read_utf8(context, doc);
        // Either document may be absent; the other is still scanned.
        if (!text) continue;
        // One warning per phrase and document, however often the phrase occurs. Two different
        // phrases in one README give two warnings.
        for (const auto& [label, re] : phrases)
            if (regex_search(*re, *text))
                out.push_back({fill(kInjection, {std::string(doc), std::string(label)}), Level::warning});
    }
}

}  // namespace orik::core::lint::rules
