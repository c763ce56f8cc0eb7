#pragma once
// Issue references: "<owner>/<slug>#<number>", an issue URL, or (for `view`)
// a page reference with a separate number, resolved to the global id.
#include <optional>
#include <string>
#include <string_view>

namespace orik {
class RavuClient;
}

namespace orik::commands::discussion {

struct IssueRef {
    std::string page;
    std::string number;
};

// Splits a reference without asking the registry; nothing when it has neither form.
std::optional<IssueRef> parse_issue_ref(std::string_view text);

// The global id of issue `number` of `page`. A refused lookup prints the
// error envelope (exit 1); an answer without an id fails.
std::string lookup_per_page_issue(RavuClient& client, const std::string& page, const std::string& number);

// The global id `issue` names (with `number`, `issue` is taken whole as the
// page reference). A reference of neither form ends the process with a
// refusal envelope (exit 1) before anything is sent.
std::string resolve_issue_id(RavuClient& client, const std::string& issue,
                             const std::optional<std::string>& number = std::nullopt);

// "/api/discussions/{id}", the issue's own route.
std::string discussion_path(const std::string& global_id);

}  // namespace orik::commands::discussion
