// The parser's usage lines and help pages: values under their value names in
// angle brackets, defaults, verb aliases and references the verb requires.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_groups.hpp"
#include "support/cli_runner.hpp"
#include "support/route_case.hpp"

namespace orik::test {
namespace {

using Words = std::vector<std::string>;

// Builds the whole text the parser prints for a rejected command line, so that a case holds only
// the two parts that vary. With message M and usage U it gives "error: M", a blank line, U, a
// blank line and the pointer to '--help', ended by a line break. The usage tests compare this with
// standard error in full, while the help tests further down check pages on standard output.
std::string usage_error(const std::string& message, const std::string& usage) {
    return "error: " + message + "\n\n" + usage + "\n\nFor more information, try '--help'.\n";
}

// Descriptions start after 30 characters: "  --json" takes 8 of them and 22 spaces fill the rest.
// A changed column width breaks this row and the ones written out in the pages below.
const std::string JSON_ROW = "  --json                      Emit a machine-readable JSON envelope { status, data, hints[] }\n";
// Shared by the pages, where it is the first option row, as JSON_ROW is the last.
const std::string HELP_ROW = "  -h,--help                   Print help\n";

// `err` is the complete expected standard error, not a fragment to look for.
struct UsageCase {
    Words words;
    std::string err;
};

// In the expected usage lines <X> is a value the verb requires, [X] one it can do without, and
// "..." marks one that repeats: `pkg deprecate` takes <REFERENCE> and then [MESSAGE]... as the
// rest of the line. Each line has one mistake only, so that the message does not depend on which
// check runs first; `pr create` is given both --title and --files, which it requires, and lacks
// just the reference. An unknown verb gets the usage of its group, which ends in <COMMAND>.
std::vector<UsageCase> usage_cases() {
    return {
        {{"release", "view"},
         usage_error("the following required argument was not provided: reference",
                     "Usage: orik-wiki release view [OPTIONS] <REFERENCE> <VERSION>")},
        {{"release", "upload", "o/p", "1.0.0"},
         usage_error("the following required argument was not provided: files",
                     "Usage: orik-wiki release upload [OPTIONS] <REFERENCE> <VERSION> <FILES>...")},
        {{"repo", "rename", "old"},
         usage_error("the following required argument was not provided: to",
                     "Usage: orik-wiki repo rename [OPTIONS] <FROM> <TO>")},
        {{"repo", "show", "o/p"},
         usage_error("the following required argument was not provided: path",
                     "Usage: orik-wiki repo show [OPTIONS] <REFERENCE> <PATH>")},
        {{"pkg", "bootstrap", "a", "b"},
         usage_error("The following argument was not expected: b", "Usage: orik-wiki pkg bootstrap [OPTIONS] [SLUG]")},
        // The reference is checked after parsing, so that --add and --remove
        // take every word up to the next option; it is required all the same.
        {{"discover", "triggers", "--add", "a", "o/p"},
         usage_error("the following required argument was not provided: reference",
                     "Usage: orik-wiki discover triggers [OPTIONS] <REFERENCE>")},
        {{"pr", "create", "--title", "t", "--files", "a"},
         usage_error("the following required argument was not provided: reference",
                     "Usage: orik-wiki pr create [OPTIONS] <REFERENCE>")},
        {{"issue", "create", "o/p", "--title", "t", "--category", "bug"},
         usage_error("invalid value 'bug' for '--category <CATEGORY>' [possible values: bug-report, feature-request, "
                     "q-and-a, general, show-and-tell]",
                     "Usage: orik-wiki issue create [OPTIONS] <REFERENCE>")},
        {{"issue", "comment", "o/p#1", "-b", "x", "--body-file", "f"},
         usage_error("the argument '--body <BODY>' cannot be used with '--body-file <BODY_FILE>'",
                     "Usage: orik-wiki issue comment [OPTIONS] <ID>")},
        {{"watch", "o/p", "--all", "--ignore"},
         usage_error("the argument '--all' cannot be used with '--ignore'", "Usage: orik-wiki watch [OPTIONS] <REFERENCE>")},
        // Words that a verb takes as the rest of the line.
        {{"pkg", "deprecate"},
         usage_error("the following required argument was not provided: reference",
                     "Usage: orik-wiki pkg deprecate [OPTIONS] <REFERENCE> [MESSAGE]...")},
        {{"alias", "set", "x"},
         usage_error("the following required argument was not provided: expansion",
                     "Usage: orik-wiki alias set [OPTIONS] <NAME> <EXPANSION>...")},
        {{"repo", "nope"},
         usage_error("the subcommand 'nope' wasn't recognized", "Usage: orik-wiki repo [OPTIONS] <COMMAND>")},
    };
}

using UsageLines = GroupsOf<::testing::Test, UsageCase>;

// No registry is set up, since these lines are turned down by their arguments alone.
TEST_P(UsageLines, NameTheValues) {
    CliEnv env;
    for (const UsageCase& c : GetParam().cases) {
        RunResult r = env.run(c.words);
        // Status 2 is kept for command lines that are wrong; a verb that starts and then fails
        // ends with 1.
        EXPECT_EQ(r.status, 2) << joined(c.words);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err) << joined(c.words);
    }
}

// Grouped by the first word, so a case needs at least one. The prefix is also the name of the
// plain suite below, so the filter UsageAndHelp* runs both.
INSTANTIATE_TEST_SUITE_P(UsageAndHelp, UsageLines,
                         ::testing::ValuesIn(grouped(usage_cases(), [](const UsageCase& c) { return c.words[0]; })),
                         group_name);

// Compares whole pages, so the order of the rows, the blank lines between the sections and the
// padding are all pinned; a new option on one of these verbs has to be added here.
TEST(UsageAndHelp, HelpPagesNameTheValues) {
    struct Case {
        Words words;
        std::string page;
    };
    // Neighbouring literals are joined by the compiler, but the shared rows are strings and need
    // `+` on both sides. An option without a description ends right after its value name, with no
    // padding, as `--org <ORG>` does; one with only a default has it in the description column, as
    // `--out <OUT>` does. A required option carries REQUIRED after its name: "  --files <FILES>...
    // REQUIRED" is 29 characters, which leaves one space before the description. Each page ends
    // with an empty line, hence the "\n" after JSON_ROW.
    const std::vector<Case> cases = {
        {{"release", "download", "--help"},
         "Download release asset(s) [gh release download]\n"
         "Usage: orik-wiki release download [OPTIONS] <REFERENCE> <VERSION>\n\n"
         "Positionals:\n"
         "  <REFERENCE>\n"
         "  <VERSION>\n\n"
         "Options:\n" +
             HELP_ROW +
             "  --platform <PLATFORM>\n"
             "  --arch <ARCH>               Only assets for this CPU arch: x64 | arm64 | universal | any\n"
             "  --out <OUT>                 [default: .]\n" +
             JSON_ROW + "\n"},
        {{"pkg", "install", "--help"},
         "Install packages with their dependencies [npm install]\n"
         "Usage: orik-wiki pkg install [OPTIONS] [REFS]...\n\n"
         "Positionals:\n"
         "  [REFS]...                   Packages to install (owner/slug[@spec]); empty reinstalls from "
         ".installed.json\n\n"
         "Options:\n" +
             HELP_ROW +
             "  --org <ORG>\n"
             "  -D,--dev                    Include root packages' devDependencies\n"
             "  --allow-unsigned            Install even when integrity/signature can't be verified\n"
             "  --allow-sudo                Permit a package's install script to run as root\n"
             "  --ignore-scripts            Skip running install/postinstall scripts\n"
             "  --platform <PLATFORM>       Resolve for a specific platform (windows|macos|linux|any)\n" +
             JSON_ROW + "\n"},
        {{"discover", "triggers", "--help"},
         "Show or manage a page's discovery triggers (--add / --remove)\n"
         "Usage: orik-wiki discover triggers [OPTIONS] <REFERENCE>\n\n"
         "Positionals:\n"
         "  <REFERENCE>\n\n"
         "Options:\n" +
             HELP_ROW +
             "  --add <ADD>...\n"
             "  --remove <REMOVE>...\n" +
             JSON_ROW + "\n"},
        {{"pr", "create", "--help"},
         "Propose changes (uploads new file contents; the server builds the diff) [gh pr create]\n"
         "Usage: orik-wiki pr create [OPTIONS] <REFERENCE>\n\n"
         "Positionals:\n"
         "  <REFERENCE>\n\n"
         "Options:\n" +
             HELP_ROW +
             "  --title <TITLE> REQUIRED\n"
             "  -b,--body <BODY>\n"
             "  --draft                     Open as a draft (merge is blocked until `pr ready`)\n"
             "  --files <FILES>... REQUIRED Local files whose contents become the proposed change\n" +
             JSON_ROW + "\n"},
    };
    CliEnv env;
    for (const Case& c : cases) {
        RunResult r = env.run(c.words);
        EXPECT_EQ(r.status, 0) << joined(c.words);
        // A page that was asked for goes to standard output with status 0, the reverse of the
        // usage errors above.
        EXPECT_EQ(r.out, c.page) << joined(c.words);
        EXPECT_EQ(r.err, "");
    }
}

// Single rows of longer pages: a default, a repeatable option, a verb's visible alias.
TEST(UsageAndHelp, HelpRows) {
    // `row` is looked for anywhere in the page, so other rows may change without touching these
    // cases.
    struct Case {
        Words words;
        std::string row;
    };
    // Each row includes its line break, so nothing may follow the text on that line: for `repo
    // push` the usage has to end at [REFERENCE]. A default is printed even where the description
    // already names it, as for --limit, whose row says "Default 20" and ends in "[default: 20]".
    // The groups `repo` and `alias` are asked with the word `help` instead of the option.
    const std::vector<Case> cases = {
        {{"discover", "list", "--help"},
         "  --limit <LIMIT>             Default 20; re-run with a higher value (or --json) for the full set "
         "[default: 20]\n"},
        {{"repo", "pull", "--help"}, "  --dir <DIR>                 [default: .]\n"},
        {{"repo", "fork", "--help"},
         "  --org <ORG>                 Fork into an org you belong to (default: your own handle)\n"},
        {{"repo", "push", "--help"}, "Usage: orik-wiki repo push [OPTIONS] [REFERENCE]\n"},
        {{"repo", "help"},
         "  push                        Commit + push files to a page's repo [git commit/push] [aliases: commit]\n"},
        {{"auth", "login", "--help"},
         "  --tab <TAB>                 Webview tab name for --open (reuses a matching tab; default \"Ravu\") "
         "[default: Ravu]\n"},
        {{"alias", "help"}, "Usage: orik-wiki alias [OPTIONS] <COMMAND>\n"},
        {{"alias", "set", "--help"},
         "  <EXPANSION>...              The command the alias expands to, e.g. pkg list\n"},
        {{"issue", "list", "--help"},
         "  --status <STATUS>           Filter by status (a typo'd filter used to return the wrong rows) "
         "[possible values: open, closed]\n"},
    };
    CliEnv env;
    for (const Case& c : cases) {
        RunResult r = env.run(c.words);
        EXPECT_EQ(r.status, 0) << joined(c.words);
        // The page is printed on failure, because a missing row alone would not show what stands
        // in its place.
        EXPECT_NE(r.out.find(c.row), std::string::npos) << joined(c.words) << "\n" << r.out;
    }
}

}  // namespace
}  // namespace orik::test
