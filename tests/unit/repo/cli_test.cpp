// The `repo` command line: argument vectors to parsed records, and the
// vectors the parser refuses with status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/repo/repo.hpp"
#include "support/parse_ending.hpp"
#include "util/json.hpp"
#include "util/overloaded.hpp"

namespace orik::commands::repo {
namespace {

// An absent option becomes null and a present one its text, so an empty value stays apart from no
// option: --ref "" gives "", a missing --ref gives null.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
// The test is whether a value is held, not whether it is zero, so --limit 0 gives 0 and no --limit
// gives null.
Json opt(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(); }

// The parsed command as JSON, so the cases can be a table.
Json describe(const RepoCommand& cmd) {
    // There is no catch-all lambda, so a record type added to RepoCommand without one here does
    // not compile. Each lambda spells out its Json return type, because std::visit needs one
    // common type and a braced list gives nothing to deduce.
    return std::visit(
        Overloaded{
            [](const Clone& v) -> Json {
                return {{"verb", "clone"}, {"reference", v.reference}, {"dir", opt(v.dir)}, {"git_ref", opt(v.git_ref)}};
            },
            [](const Download& v) -> Json {
                return {{"verb", "download"}, {"reference", v.reference}, {"git_ref", opt(v.git_ref)},
                        {"out", opt(v.out)},  {"extract", opt(v.extract)}};
            },
            [](const Pull& v) -> Json {
                // dir is written without opt because a pull has one in either case: without --dir
                // it is ".", where a clone's stays null.
                return {{"verb", "pull"}, {"reference", v.reference}, {"dir", v.dir}, {"git_ref", opt(v.git_ref)}};
            },
            [](const Push& v) -> Json {
                // The reference is optional here because the words after --files may take it in:
                // "push --files a.txt b.txt o/s" parses with three files and no reference.
                return {{"verb", "push"}, {"reference", opt(v.reference)}, {"files", v.files}, {"message", opt(v.message)}};
            },
            [](const Show& v) -> Json {
                return {{"verb", "show"}, {"reference", v.reference}, {"path", v.path}, {"git_ref", opt(v.git_ref)}};
            },
            [](const Log& v) -> Json { return {{"verb", "log"}, {"reference", v.reference}, {"limit", opt(v.limit)}}; },
            [](const Status& v) -> Json { return {{"verb", "status"}, {"reference", v.reference}}; },
            [](const Contributors& v) -> Json { return {{"verb", "contributors"}, {"reference", v.reference}}; },
            [](const Rm& v) -> Json { return {{"verb", "rm"}, {"reference", v.reference}, {"path", v.path}}; },
            [](const Delete& v) -> Json {
                // Both flags are written out, so the rows show that neither sets the other: --hard
                // alone leaves confirm false, and --confirm alone leaves hard false.
                return {{"verb", "delete"}, {"reference", v.reference}, {"confirm", v.confirm}, {"hard", v.hard}};
            },
            [](const Undelete& v) -> Json {
                return {{"verb", "undelete"}, {"reference", v.reference}, {"confirm_not_bloat", v.confirm_not_bloat}};
            },
            [](const Transfer& v) -> Json {
                // The parser takes neither target or both at once, so both are shown: "transfer
                // o/s" gives two nulls, and a line with --to-user and --to-org gives two names.
                return {{"verb", "transfer"}, {"reference", v.reference}, {"to_org", opt(v.to_org)}, {"to_user", opt(v.to_user)}};
            },
            [](const Reindex& v) -> Json { return {{"verb", "reindex"}, {"reference", v.reference}}; },
            [](const Rename& v) -> Json { return {{"verb", "rename"}, {"from", v.from}, {"to", v.to}}; },
            [](const Fork& v) -> Json { return {{"verb", "fork"}, {"reference", v.reference}, {"org", opt(v.org)}}; },
        },
        cmd);
}

// Puts the program name and the group word in front, so a case lists only what follows them:
// {"log", "o/s"} is parsed as orik-wiki repo log o/s.
Cli parse(const std::vector<std::string>& words) {
    std::vector<std::string> argv{"orik-wiki", "repo"};
    argv.insert(argv.end(), words.begin(), words.end());
    return parse_from(argv);
}

struct Case {
    std::vector<std::string> args;
    // Compared as a whole object, so it must name each field that describe writes for the verb,
    // with null for an option not given.
    Json expected;
};

TEST(RepoCli, ParsesEveryVerbIntoItsRecord) {
    // The push rows differ in these three values only. A row that starts with "commit" uses it as
    // well, which pins that word as another spelling of push.
    auto push = [](Json reference, std::vector<std::string> files, Json message = nullptr) {
        return Json{{"verb", "push"}, {"reference", reference}, {"files", files}, {"message", message}};
    };
    // --files takes words until something ends its list: -m or another option does, and so does
    // "--", after which o/s is the reference again. A second --files adds to the first. The --json
    // in the last row leaves no trace in the record. The largest limit is 2^64 - 1, which needs
    // the ull suffix to stay an unsigned literal.
    const std::vector<Case> cases = {
        {{"clone", "o/s"}, {{"verb", "clone"}, {"reference", "o/s"}, {"dir", nullptr}, {"git_ref", nullptr}}},
        {{"clone", "o/s", "--dir", "here", "--ref", "feat/x"},
         {{"verb", "clone"}, {"reference", "o/s"}, {"dir", "here"}, {"git_ref", "feat/x"}}},
        {{"download", "o/s", "-o", "x.zip", "--extract", "out"},
         {{"verb", "download"}, {"reference", "o/s"}, {"git_ref", nullptr}, {"out", "x.zip"}, {"extract", "out"}}},
        {{"download", "o/s", "--out", "-", "--ref", ""},
         {{"verb", "download"}, {"reference", "o/s"}, {"git_ref", ""}, {"out", "-"}, {"extract", nullptr}}},
        {{"pull", "o/s"}, {{"verb", "pull"}, {"reference", "o/s"}, {"dir", "."}, {"git_ref", nullptr}}},
        {{"pull", "o/s", "--dir", "w", "--ref", "main"}, {{"verb", "pull"}, {"reference", "o/s"}, {"dir", "w"}, {"git_ref", "main"}}},
        // -m ends the file list, so the reference after it is the positional.
        {{"commit", "--files", "a.txt", "-m", "msg", "o/s"}, push("o/s", {"a.txt"}, "msg")},
        {{"push", "--files", "a.txt", "b.txt", "o/s"}, push(nullptr, {"a.txt", "b.txt", "o/s"})},
        {{"push", "o/s", "--files", "a.txt", "--files", "b.txt"}, push("o/s", {"a.txt", "b.txt"})},
        {{"push", "--files", "a.txt", "--", "o/s"}, push("o/s", {"a.txt"})},
        {{"push", "o/s", "--files", "a b.txt", "--message", "two words"}, push("o/s", {"a b.txt"}, "two words")},
        {{"show", "o/s", "docs/my file.md", "--ref", "feat/x"},
         {{"verb", "show"}, {"reference", "o/s"}, {"path", "docs/my file.md"}, {"git_ref", "feat/x"}}},
        {{"log", "o/s"}, {{"verb", "log"}, {"reference", "o/s"}, {"limit", nullptr}}},
        {{"log", "o/s", "--limit", "0"}, {{"verb", "log"}, {"reference", "o/s"}, {"limit", 0}}},
        {{"log", "o/s", "--limit", "18446744073709551615"},
         {{"verb", "log"}, {"reference", "o/s"}, {"limit", 18446744073709551615ull}}},
        {{"status", "o/s"}, {{"verb", "status"}, {"reference", "o/s"}}},
        {{"contributors", "o/s"}, {{"verb", "contributors"}, {"reference", "o/s"}}},
        {{"rm", "o/s", "a/b.md"}, {{"verb", "rm"}, {"reference", "o/s"}, {"path", "a/b.md"}}},
        {{"delete", "o/s", "--hard"}, {{"verb", "delete"}, {"reference", "o/s"}, {"confirm", false}, {"hard", true}}},
        {{"delete", "o/s", "--confirm"}, {{"verb", "delete"}, {"reference", "o/s"}, {"confirm", true}, {"hard", false}}},
        {{"undelete", "o/s"}, {{"verb", "undelete"}, {"reference", "o/s"}, {"confirm_not_bloat", false}}},
        {{"undelete", "o/s", "--confirm-not-bloat"}, {{"verb", "undelete"}, {"reference", "o/s"}, {"confirm_not_bloat", true}}},
        {{"transfer", "o/s"}, {{"verb", "transfer"}, {"reference", "o/s"}, {"to_org", nullptr}, {"to_user", nullptr}}},
        {{"transfer", "o/s", "--to-user", "bob", "--to-org", "acme"},
         {{"verb", "transfer"}, {"reference", "o/s"}, {"to_org", "acme"}, {"to_user", "bob"}}},
        {{"reindex", "tool"}, {{"verb", "reindex"}, {"reference", "tool"}}},
        {{"rename", "old", "new"}, {{"verb", "rename"}, {"from", "old"}, {"to", "new"}}},
        {{"fork", "o/s"}, {{"verb", "fork"}, {"reference", "o/s"}, {"org", nullptr}}},
        {{"fork", "o/s", "--org", "acme", "--json"}, {{"verb", "fork"}, {"reference", "o/s"}, {"org", "acme"}}},
    };
    for (const Case& c : cases) {
        Cli cli = parse(c.args);
        // An ASSERT, since reading the command as a RepoCommand below makes sense only once the
        // group is known to be repo. The arguments are printed as a JSON array, which shows where
        // each one ends: "a b.txt" is one word, not two.
        ASSERT_EQ(cli.command.group->word, "repo") << dump_compact(Json(c.args));
        EXPECT_EQ(describe(cli.command.as<RepoCommand>()), c.expected) << dump_compact(Json(c.args));
    }
}

using Words = std::vector<std::string>;

// Argument lists that must be refused, starting with the group word alone. Among them are a verb
// in the wrong case, a single-use option given twice, a flag given a value, and --confirm where
// undelete knows only --confirm-not-bloat. The limit 18446744073709551616 is one more than 64 bits
// hold. The last three rows hold bytes that are not UTF-8, such as \xc3 with no byte after it.
std::vector<Words> repo_refused_lines() {
    return {
        {},
        {"Clone", "o/s"},
        {"clone"},
        {"clone", "o/s", "--ref", "a", "--ref", "b"},
        {"push", "o/s"},
        {"push", "o/s", "--files"},
        {"push", "o/s", "--files", "a", "-m", "x", "-m", "y"},
        {"show", "o/s"},
        {"rm", "o/s"},
        {"rename", "old"},
        {"log", "o/s", "--limit", "ten"},
        {"log", "o/s", "--limit", "1.5"},
        {"log", "o/s", "--limit", "-1"},
        {"log", "o/s", "--limit", "0x10"},
        {"log", "o/s", "--limit", "18446744073709551616"},
        {"delete", "o/s", "--hard", "--hard"},
        {"delete", "o/s", "--confirm=yes"},
        {"undelete", "o/s", "--confirm"},
        {"status", "o/s", "extra"},
        {"status", "o/\xff"},
        {"show", "o/s", "docs/\xc3"},
        {"push", "o/s", "--files", "ok.txt", "bad\xfe.txt"},
    };
}

// The lines parse in process; a few of them run through the program too
// (tests/e2e/repo/usage_errors_test.cpp).
TEST(RepoCli, UsageErrorsEndWithStatusTwo) {
    // The group word is passed apart from the list, so these rows leave it out just as the parsed
    // ones do.
    for (const Words& args : repo_refused_lines()) test::expect_usage_ending("repo", args);
}

}  // namespace
}  // namespace orik::commands::repo
