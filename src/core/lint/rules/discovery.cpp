// Page discovery fields: trigger phrasings, pitch, sample prompts.
#include "core/lint/rules/families.hpp"
#include "core/lint/text.hpp"
#include "util/utf8.hpp"
#include "util/json_read.hpp"

namespace orik::core::lint::rules {
namespace {

constexpr std::string_view kNoTriggers =
    "no discovery_triggers: add a few short everyday phrasings a user would actually say (e.g. \"connect via "
    "rustdesk\", \"remote into my machine\") to page.json -- without them this app/skill is unfindable in discovery "
    "search.";
constexpr std::string_view kNoPitch = "no discovery_pitch: add a one-line \"when to use this\" to page.json.";
constexpr std::string_view kNoPrompts =
    "no sample_prompts: add a few { label, prompt } objects to page.json (label = short button text, prompt = a real "
    "user utterance).";
constexpr std::string_view kEmptyPrompts = "sample_prompts is empty: add a few { label, prompt } objects.";
constexpr std::string_view kBadPrompts =
    "sample_prompts entries must be { label, prompt } objects, not bare strings or partial objects (a string renders "
    "as [object Object] on the page). Fix entries at index: {}.";

// Returns null only when there is no object or no such key. A key holding JSON null gives a
// pointer to that null, so callers still have to check the type.
const Json* field(const Json& json, std::string_view key) {
    if (!json.is_object()) return nullptr;
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

// Text made of blanks alone counts as missing, the same as an absent key.
bool filled(const Json& object, std::string_view key) {
    const std::string* text = read::text_ptr(object, key);
    return text && !utf8_trim(*text).empty();
}

}  // namespace

// Looks at three fields one after another and reports on each separately, so a manifest with none
// of them gets three warnings.
void discovery(const Context& context, std::vector<Finding>& out) {
    const Json& json = context.json();
    const Json* triggers = field(json, "discovery_triggers");
    // An absent field, one of another type and an empty array share one warning. The entries
    // themselves are not examined.
    if (!triggers || !triggers->is_array() || triggers->empty()) out.push_back({std::string(kNoTriggers), Level::warning});
    if (!filled(json, "discovery_pitch")) out.push_back({std::string(kNoPitch), Level::warning});
    const Json* prompts = field(json, "sample_prompts");
    if (!prompts || !prompts->is_array()) {
        out.push_back({std::string(kNoPrompts), Level::warning});
        // The return is needed: the pointer may be null here, and the code below dereferences it.
        return;
    }
    if (prompts->empty()) {
        out.push_back({std::string(kEmptyPrompts), Level::warning});
        return;
    }
    std::string invalid;
    // Collects the positions of the bad entries, counted from zero, so that one finding covers
    // them all. With a complete first entry, a bare string second and a third lacking its prompt,
    // the text reads "1, 2".
    for (std::size_t i = 0; i < prompts->size(); ++i) {
        const Json& prompt = (*prompts)[i];
        if (filled(prompt, "label") && filled(prompt, "prompt")) continue;
        if (!invalid.empty()) invalid += ", ";
        invalid += std::to_string(i);
    }
    // The only error in this rule; missing or empty fields give warnings.
    if (!invalid.empty()) out.push_back({fill(kBadPrompts, {invalid}), Level::error});
}

}  // namespace orik::core::lint::rules
