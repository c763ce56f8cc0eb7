// Page discovery fields of apps and skills.
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Also expected when discovery_triggers is a plain string instead of a list. A list that holds
// only an empty string is accepted.
const std::string kNoTriggers =
    "no discovery_triggers: add a few short everyday phrasings a user would actually say (e.g. \"connect via "
    "rustdesk\", \"remote into my machine\") to page.json -- without them this app/skill is unfindable in discovery "
    "search.";
const std::string kNoPitch = "no discovery_pitch: add a one-line \"when to use this\" to page.json.";
const std::string kNoPrompts =
    "no sample_prompts: add a few { label, prompt } objects to page.json (label = short button text, prompt = a real "
    "user utterance).";
// An empty list has its own message, apart from the one for a missing field.
const std::string kEmptyPrompts = "sample_prompts is empty: add a few { label, prompt } objects.";
// The list holds zero-based positions joined by ", ". In the case below entry 1 is good, while 0
// is a bare string, 2 has no prompt, 3 has a blank label and 4 a numeric one, which gives "0, 2,
// 3, 4".
std::string bad_prompts(const std::string& list) {
    return "sample_prompts entries must be { label, prompt } objects, not bare strings or partial objects (a string "
           "renders as [object Object] on the page). Fix entries at index: " +
           list + ".";
}

// Takes the fields by value, so setting the type changes only this copy.
Json app(Json fields) {
    fields["type"] = "app";
    return fields;
}

TEST(LintDiscovery, Family23) {
    const Json good_prompt = {{"label", "Go"}, {"prompt", "connect me"}};
    // Absent or empty fields give warnings, in the order triggers, pitch, prompts; malformed
    // prompt entries give a single error for them all. A pitch of three spaces counts as absent.
    expect_family("discovery", {
        {"nothing set", {}, app(Json::object()), {warning(kNoTriggers), warning(kNoPitch), warning(kNoPrompts)}},
        {"all good",
         {}, app({{"discovery_triggers", {""}}, {"discovery_pitch", "Use it"}, {"sample_prompts", {good_prompt}}}),
         {}},
        {"trigger string, blank pitch, empty prompts",
         {}, app({{"discovery_triggers", "x"}, {"discovery_pitch", "   "}, {"sample_prompts", Json::array()}}),
         {warning(kNoTriggers), warning(kNoPitch), warning(kEmptyPrompts)}},
        {"every bad index listed",
         {}, app({{"discovery_triggers", {"a"}},
                  {"discovery_pitch", "p"},
                  {"sample_prompts",
                   {"bare", good_prompt, {{"label", "x"}}, {{"label", " "}, {"prompt", "y"}}, {{"label", 1}, {"prompt", "y"}}}}}),
         {error(bad_prompts("0, 2, 3, 4"))}},
        {"components skip", {}, {{"type", "component"}}, {}},
        {"bootstrap skips", {}, {{"type", "bootstrap"}}, {}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
