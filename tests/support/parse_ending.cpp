/*
 * Puts the program's name before the words and parses them in process, then sorts the outcome into
 * a command or an ending.
 */
#include "support/parse_ending.hpp"

#include <gtest/gtest.h>

#include "support/route_case.hpp"

namespace orik::test {

std::variant<commands::Cli, commands::ParseEnd> parse_words(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"orik-wiki"};
    argv.insert(argv.end(), words.begin(), words.end());
    return commands::parse(argv);
}

commands::ParseEnd parse_ending(const std::vector<std::string>& words) {
    auto parsed = parse_words(words);
    if (auto* end = std::get_if<commands::ParseEnd>(&parsed)) return std::move(*end);
    // This failure does not stop the test; the caller goes on with a default ending.
    ADD_FAILURE() << "parsed into a command: " << joined(words);
    return {};
}

void expect_usage_ending(const std::string& group, const std::vector<std::string>& args) {
    std::vector<std::string> words{group};
    words.insert(words.end(), args.begin(), args.end());
    SCOPED_TRACE(joined(words));
    commands::ParseEnd end = parse_ending(words);
    EXPECT_EQ(end.status, 2);
    EXPECT_EQ(end.out, "");
    // The leading newline requires the usage to start a line after other text. Only its beginning
    // is compared, so the usage of a verb below the group matches as well.
    EXPECT_NE(end.err.find("\nUsage: orik-wiki " + group), std::string::npos) << end.err;
}

}  // namespace orik::test
