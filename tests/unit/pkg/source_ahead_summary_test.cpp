/*
 * Runs source_ahead_summary over a table of JSON bodies and compares the optional sentence it
 * gives back. The helper ahead builds the hint that most rows carry, and rows that need another
 * code write theirs out by hand. One loop checks the table and prints the row's name on a
 * mismatch.
 */
#include <gtest/gtest.h>

#include "commands/pkg/registry.hpp"

namespace orik::commands::pkg {
namespace {

Json ahead(Json data) {
    Json h = {{"code", "SOURCE_AHEAD_OF_RELEASE"}, {"message", "m"}};
    // ahead(nullptr) leaves the key out altogether, so that hint has a code and a message but no
    // data.
    if (!data.is_null()) h["data"] = std::move(data);
    return h;
}

TEST(SourceAheadSummary, ReadsOnlyTheFirstWellFormedMatch) {
    const Json complete = ahead({{"commits_ahead", 3}, {"version", "1.4.0"}});
    struct Case {
        std::string name;
        Json body;
        std::optional<std::string> summary;
    };
    // The first hint with the matching code decides. Behind OTHER the complete hint is found, but
    // behind a match without data it is not consulted. Only a count of 1 takes the singular: 0
    // gives "0 commits".
    const std::vector<Case> cases = {
        {"three", {{"hints", {complete}}}, "3 commits ahead of v1.4.0"},
        {"one", {{"hints", {ahead({{"commits_ahead", 1}, {"version", "1.4.0"}})}}}, "1 commit ahead of v1.4.0"},
        {"zero", {{"hints", {ahead({{"commits_ahead", 0}, {"version", "2"}})}}}, "0 commits ahead of v2"},
        {"after another code", {{"hints", {{{"code", "OTHER"}}, complete}}}, "3 commits ahead of v1.4.0"},
        {"first match lacks data", {{"hints", {ahead(nullptr), complete}}}, std::nullopt},
        {"fraction", {{"hints", {ahead({{"commits_ahead", 2.5}, {"version", "1"}})}}}, std::nullopt},
        {"negative", {{"hints", {ahead({{"commits_ahead", -1}, {"version", "1"}})}}}, std::nullopt},
        {"count as text", {{"hints", {ahead({{"commits_ahead", "3"}, {"version", "1"}})}}}, std::nullopt},
        {"version not text", {{"hints", {ahead({{"commits_ahead", 3}, {"version", 1}})}}}, std::nullopt},
        {"code in other case", {{"hints", {{{"code", "source_ahead_of_release"}, {"data", complete["data"]}}}}},
         std::nullopt},
        {"hints not an array", {{"hints", complete}}, std::nullopt},
        {"body not an object", Json::array({complete}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(source_ahead_summary(c.body), c.summary) << c.name;
}

}  // namespace
}  // namespace orik::commands::pkg
