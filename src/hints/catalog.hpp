#pragma once
// Client-side advice rules: hints derived from what a registry body says
// about itself, and the named hint builders that verbs call after a success.
// Everything here is pure: no requests, no output, no failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::hints::catalog {

// A page reference ("owner/slug"); where a suggested command needs one and it
// is absent, "<owner>/<slug>" stands in.
using Reference = std::optional<std::string>;

// Hints a success body implies: the hint of its "code" (with its "hint" and
// "data"), then one hint per element of its "hints" array.
Hints from_success_body_with(const Json& body, const Reference& reference = std::nullopt);

// One hint per element of the body's "hints" array; a code known to
// from_success_code gives the catalogue's hint.
Hints from_hints_array(const Json& body, const Reference& reference = std::nullopt);

// The hint of one of the registry's success codes; nothing for other codes.
// `data` is null when the body has no "data" member.
std::optional<Hint> from_success_code(std::string_view code, const Json* data,
                                      const std::optional<std::string>& hint_text, const Reference& reference);

// Named builders.

// NEXT_STEP when a cloned repository holds no files.
std::optional<Hint> empty_repo(std::string_view reference, std::uint64_t files);

// DECLARE_DEPS when a "bootstrap" or "app" manifest declares no dependencies.
std::optional<Hint> declare_deps(const Json& manifest, std::string_view type);

// SKILL_LAYOUT when any skill files were counted.
std::optional<Hint> skill_layout(std::uint64_t user, std::uint64_t dev, std::uint64_t publish,
                                 const Reference& reference);

// TRUNCATED_LIST when the body's list is shorter than its stated total;
// `base_command` repeats the listing ("orik-wiki discover popular").
std::optional<Hint> truncated_list(const Json& body, std::string_view base_command);

// WHOAMI_CONTEXT: who is signed in and the organisations they belong to.
Hint whoami_context(const std::optional<std::string>& user, const Json& orgs);

// AFFORDANCE_REVEAL after the page's first issue was opened without an image.
std::optional<Hint> discussion_image(const Json& body);

// OWNERSHIP_CONTEXT on a first publish without an organisation.
std::optional<Hint> ownership_context(std::string_view owner, std::string_view slug, bool first_publish,
                                      bool org_given);

// APP_SKILL_LOCATION on the first publish of a "skill" package.
std::optional<Hint> app_skill_location(std::string_view slug, std::string_view type, bool first_publish);

// SORT_OPTIONS when results were ranked by relevance and more than two came back.
std::optional<Hint> search_sort_reveal(const Json& body, bool sort_chosen);

// DEPRECATED_IN_RESULTS for search rows whose latest release is deprecated.
std::optional<Hint> search_deprecated_reveal(const Json& body);

// DEPRECATED_IN_RESULTS for deprecated versions in a changelog.
std::optional<Hint> changelog_deprecated_reveal(const Json& body);

}  // namespace orik::hints::catalog
