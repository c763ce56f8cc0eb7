// The `pkg` command line: argument vectors to parsed records, and the
// vectors the parser refuses with status 2.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "commands/pkg/pkg.hpp"
#include "support/parse_ending.hpp"
#include "support/route_case.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg {
namespace {

// Parses argument vectors in process and compares the outcome with plain JSON. parse() puts the
// program and group words in front of a case's words, and describe() turns the resulting
// PkgCommand variant into an object whose "verb" key tells the alternatives apart, with opt() and
// install_json() filling in shared parts. Lines that must not yield a command go through helpers
// that capture how parsing ended. A field added to a record is compared only once describe()
// writes it out.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }
// The number stays a 64-bit unsigned value, so the largest limit compares exactly. An absent value
// becomes null, which keeps no limit apart from a limit of 0.
Json opt(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(); }

// Install and Add both carry InstallArgs, so the caller passes the verb: once the arguments are
// flattened, nothing else would tell the two apart.
Json install_json(const char* verb, const install::InstallArgs& a) {
    return {{"verb", verb},          {"refs", a.refs},
            {"org", opt(a.org)},     {"dev", a.dev},
            {"allow_unsigned", a.allow_unsigned}, {"allow_sudo", a.allow_sudo},
            {"ignore_scripts", a.ignore_scripts}, {"platform", opt(a.platform)}};
}

// The parsed command as a JSON description, so cases can be a table.
Json describe(const PkgCommand& cmd) {
    // The lambda needs its written return type because most branches return a braced list, from
    // which no type can be deduced. The last branch takes whatever alternative is left over and
    // reads its words, so a new alternative without that field stops the build until it gets a
    // branch of its own.
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            // The tests must be if constexpr: the branches not taken are then never instantiated
            // for T, so each may name fields that only its own record has. With a plain if, v.args
            // would have to exist in every alternative.
            if constexpr (std::is_same_v<T, Install>) return install_json("install", v.args);
            else if constexpr (std::is_same_v<T, Add>) return install_json("add", v.args);
            else if constexpr (std::is_same_v<T, Uninstall>) return {{"verb", "uninstall"}, {"refs", v.refs}, {"force", v.force}};
            else if constexpr (std::is_same_v<T, Update>) return {{"verb", "update"}, {"refs", v.refs}};
            else if constexpr (std::is_same_v<T, Outdated>) return {{"verb", "outdated"}, {"quiet", v.quiet}};
            else if constexpr (std::is_same_v<T, List>) return {{"verb", "list"}};
            else if constexpr (std::is_same_v<T, Why>) return {{"verb", "why"}, {"reference", v.reference}};
            else if constexpr (std::is_same_v<T, Link>) return {{"verb", "link"}, {"reference", v.reference}, {"path", opt(v.path)}};
            else if constexpr (std::is_same_v<T, Unlink>) return {{"verb", "unlink"}, {"reference", v.reference}};
            else if constexpr (std::is_same_v<T, Audit>) return {{"verb", "audit"}};
            else if constexpr (std::is_same_v<T, Vouch>) return {{"verb", "vouch"}, {"reference", v.reference}, {"remove", v.remove}};
            else if constexpr (std::is_same_v<T, SecretsList>) return {{"verb", "secrets-list"}, {"reference", v.reference}};
            else if constexpr (std::is_same_v<T, Ci>) return {{"verb", "ci"}};
            else if constexpr (std::is_same_v<T, Bootstrap>) return {{"verb", "bootstrap"}, {"slug", opt(v.slug)}};
            else if constexpr (std::is_same_v<T, Search>)
                return {{"verb", "search"}, {"query", v.query}, {"type_filter", opt(v.type_filter)}, {"sort", opt(v.sort)}, {"limit", opt(v.limit)}};
            else if constexpr (std::is_same_v<T, Info>) return {{"verb", "info"}, {"reference", v.reference}};
            else if constexpr (std::is_same_v<T, Changelog>)
                return {{"verb", "changelog"}, {"reference", v.reference}, {"since", opt(v.since)}, {"limit", opt(v.limit)}};
            else if constexpr (std::is_same_v<T, View>) return {{"verb", "view"}, {"reference", v.reference}};
            else if constexpr (std::is_same_v<T, Init>)
                return {{"verb", "init"}, {"slug", v.slug}, {"type_", opt(v.type_)}, {"archetype", opt(v.archetype)}, {"title", opt(v.title)}, {"force", v.force}};
            else if constexpr (std::is_same_v<T, Build>) return {{"verb", "build"}, {"reference", v.reference}, {"platform", opt(v.platform)}, {"run", v.run}};
            else if constexpr (std::is_same_v<T, Pack>) return {{"verb", "pack"}, {"out", opt(v.out)}, {"include_media", v.include_media}};
            else if constexpr (std::is_same_v<T, Lint>) return {{"verb", "lint"}, {"fix", v.fix}};
            else if constexpr (std::is_same_v<T, Version>) return {{"verb", "version"}, {"kind", v.kind}};
            else if constexpr (std::is_same_v<T, Publish>)
                return {{"verb", "publish"}, {"version", opt(v.args.version)}, {"org", opt(v.args.org)}, {"tag", opt(v.args.tag)},
                        {"skip_lint", v.args.skip_lint}, {"allow_fork", v.args.allow_fork}, {"allow_secret", v.args.allow_secret},
                        {"private", v.args.private_}, {"public", v.args.public_}, {"yes", v.args.yes}, {"include_media", v.args.include_media}};
            else if constexpr (std::is_same_v<T, Verify>) return {{"verb", "verify"}, {"reference", v.reference}};
            else if constexpr (std::is_same_v<T, DistTag>)
                return std::visit(
                    [](const auto& d) -> Json {
                        using D = std::decay_t<decltype(d)>;
                        // The final branch here needs only a reference, so a further dist-tag
                        // alternative that has one would compile and be described as "dist-tag
                        // ls".
                        if constexpr (std::is_same_v<D, DistTagAdd>) return {{"verb", "dist-tag add"}, {"reference", d.reference}, {"tag", d.tag}};
                        else if constexpr (std::is_same_v<D, DistTagRm>) return {{"verb", "dist-tag rm"}, {"reference", d.reference}, {"tag", d.tag}};
                        else return {{"verb", "dist-tag ls"}, {"reference", d.reference}};
                    },
                    v.command);
            else if constexpr (std::is_same_v<T, Deprecate>) return {{"verb", "deprecate"}, {"reference", v.reference}, {"message", v.message}};
            else if constexpr (std::is_same_v<T, Notes>)
                return {{"verb", "notes"}, {"reference", v.reference}, {"message", opt(v.message)}, {"file", opt(v.file)}};
            else return {{"verb", "external"}, {"words", v.words}};
        },
        cmd);
}

// The words are what a user types after the group name: {"install", "a/b"} is parsed as orik-wiki
// pkg install a/b.
Cli parse(const std::vector<std::string>& words) {
    // The first element stands in the place of the program name, as in main's argv, and the second
    // selects the group whose commands describe() can read.
    std::vector<std::string> argv{"orik-wiki", "pkg"};
    argv.insert(argv.end(), words.begin(), words.end());
    return parse_from(argv);
}

struct Case {
    // Without the program and group words, which parse() adds.
    std::vector<std::string> args;
    // The complete description, compared as a whole, so fields left at their defaults have to be
    // listed too.
    Json expected;
};

// A first word that matches no verb exactly is not an error: it becomes an external command that
// keeps its words as typed. Matching minds case and length, so Install and instal are both
// external. Only the first word is looked up that way, which is why install list asks for a
// package named list. A --json in front of an unknown word is taken as the global flag and does
// not appear among the words.
TEST(PkgCli, ParsesEveryVerbIntoItsRecord) {
    // Starts from the record of a bare install and lays the case's differences over it, so a row
    // shows only what its arguments change.
    auto inst = [](Json over) {
        Json base = {{"verb", "install"}, {"refs", Json::array()}, {"org", nullptr}, {"dev", false}, {"allow_unsigned", false},
                     {"allow_sudo", false}, {"ignore_scripts", false}, {"platform", nullptr}};
        // A key present in over replaces the whole value, and the others stay. For add -D x/y the
        // verb, refs and dev are replaced, and the remaining five keys keep their defaults.
        base.update(over);
        return base;
    };
    // The same scheme for publish. The bare publish row passes an empty object and so pins all the
    // defaults at once.
    auto publish = [](Json over) {
        Json base = {{"verb", "publish"}, {"version", nullptr}, {"org", nullptr}, {"tag", nullptr}, {"skip_lint", false},
                     {"allow_fork", false}, {"allow_secret", false}, {"private", false}, {"public", false}, {"yes", false},
                     {"include_media", false}};
        base.update(over);
        return base;
    };
    // Several rows pin what the parser leaves alone. An empty --org stays an empty string rather
    // than null, the platform amiga and the version kind anything pass through unchecked, and
    // --private together with --public sets both flags. For deprecate, everything after the
    // reference is message text, even --json or --force, but a -- directly after the reference is
    // dropped. The limits 0 and 18446744073709551615 are the two ends of the accepted range.
    const std::vector<Case> cases = {
        {{"install"}, inst(Json::object())},
        {{"install", "a/b", "c/d"}, inst({{"refs", {"a/b", "c/d"}}})},
        {{"install", "a/b@1.0.0", "--org", "", "--platform", "amiga", "--allow-unsigned", "--allow-sudo", "--ignore-scripts"},
         inst({{"refs", {"a/b@1.0.0"}}, {"org", ""}, {"platform", "amiga"}, {"allow_unsigned", true}, {"allow_sudo", true},
               {"ignore_scripts", true}})},
        {{"add", "-D", "x/y"}, inst({{"verb", "add"}, {"refs", {"x/y"}}, {"dev", true}})},
        {{"add", "--dev"}, inst({{"verb", "add"}, {"dev", true}})},
        {{"uninstall"}, {{"verb", "uninstall"}, {"refs", Json::array()}, {"force", false}}},
        {{"uninstall", "a/b", "c/d", "--force"}, {{"verb", "uninstall"}, {"refs", {"a/b", "c/d"}}, {"force", true}}},
        {{"uninstall", "--force", "a/b", "c/d"}, {{"verb", "uninstall"}, {"refs", {"a/b", "c/d"}}, {"force", true}}},
        {{"update"}, {{"verb", "update"}, {"refs", Json::array()}}},
        {{"outdated", "--quiet"}, {{"verb", "outdated"}, {"quiet", true}}},
        {{"list"}, {{"verb", "list"}}},
        {{"why", "tool"}, {{"verb", "why"}, {"reference", "tool"}}},
        {{"link", "o/s", "--path", "../checkout"}, {{"verb", "link"}, {"reference", "o/s"}, {"path", "../checkout"}}},
        {{"link", "o/s"}, {{"verb", "link"}, {"reference", "o/s"}, {"path", nullptr}}},
        {{"unlink", "o/s"}, {{"verb", "unlink"}, {"reference", "o/s"}}},
        {{"audit"}, {{"verb", "audit"}}},
        {{"vouch", "o/s", "--remove"}, {{"verb", "vouch"}, {"reference", "o/s"}, {"remove", true}}},
        {{"secrets-list", "o/s"}, {{"verb", "secrets-list"}, {"reference", "o/s"}}},
        {{"ci"}, {{"verb", "ci"}}},
        {{"bootstrap"}, {{"verb", "bootstrap"}, {"slug", nullptr}}},
        {{"bootstrap", "acme/kit@2"}, {{"verb", "bootstrap"}, {"slug", "acme/kit@2"}}},
        {{"search", "image tools", "--type", "app", "--sort", "installs", "--limit", "5"},
         {{"verb", "search"}, {"query", "image tools"}, {"type_filter", "app"}, {"sort", "installs"}, {"limit", 5}}},
        {{"search", "q", "--limit", "0"}, {{"verb", "search"}, {"query", "q"}, {"type_filter", nullptr}, {"sort", nullptr}, {"limit", 0}}},
        {{"search", "q", "--limit", "18446744073709551615"},
         {{"verb", "search"}, {"query", "q"}, {"type_filter", nullptr}, {"sort", nullptr}, {"limit", 18446744073709551615ull}}},
        {{"info", "o/s"}, {{"verb", "info"}, {"reference", "o/s"}}},
        {{"changelog", "o/s", "--since", "1.2.0"}, {{"verb", "changelog"}, {"reference", "o/s"}, {"since", "1.2.0"}, {"limit", nullptr}}},
        {{"view", "o/s@1"}, {{"verb", "view"}, {"reference", "o/s@1"}}},
        {{"init", "my-app"},
         {{"verb", "init"}, {"slug", "my-app"}, {"type_", nullptr}, {"archetype", nullptr}, {"title", nullptr}, {"force", false}}},
        {{"init", "my-app", "--type", "widget", "--archetype", "page", "--title", "My App", "--force"},
         {{"verb", "init"}, {"slug", "my-app"}, {"type_", "widget"}, {"archetype", "page"}, {"title", "My App"}, {"force", true}}},
        {{"build", "o/s@1.0.0", "--run"}, {{"verb", "build"}, {"reference", "o/s@1.0.0"}, {"platform", nullptr}, {"run", true}}},
        {{"pack", "--include-media", "--out", "x.tgz"}, {{"verb", "pack"}, {"out", "x.tgz"}, {"include_media", true}}},
        {{"lint", "--fix"}, {{"verb", "lint"}, {"fix", true}}},
        {{"version", "anything"}, {{"verb", "version"}, {"kind", "anything"}}},
        {{"publish"}, publish(Json::object())},
        {{"publish", "--version", "2.0.0", "--tag", "beta", "--org", "acme", "--private", "--public", "-y"},
         publish({{"version", "2.0.0"}, {"tag", "beta"}, {"org", "acme"}, {"private", true}, {"public", true}, {"yes", true}})},
        {{"publish", "--yes", "--skip-lint", "--allow-fork", "--allow-secret", "--include-media"},
         publish({{"yes", true}, {"skip_lint", true}, {"allow_fork", true}, {"allow_secret", true}, {"include_media", true}})},
        {{"verify", "o/s"}, {{"verb", "verify"}, {"reference", "o/s"}}},
        {{"dist-tag", "add", "team/tool@1.0.0", "beta"}, {{"verb", "dist-tag add"}, {"reference", "team/tool@1.0.0"}, {"tag", "beta"}}},
        {{"dist-tag", "rm", "team/tool", "beta"}, {{"verb", "dist-tag rm"}, {"reference", "team/tool"}, {"tag", "beta"}}},
        {{"dist-tag", "ls", "team/tool"}, {{"verb", "dist-tag ls"}, {"reference", "team/tool"}}},
        {{"deprecate", "o/s@1.0.0"}, {{"verb", "deprecate"}, {"reference", "o/s@1.0.0"}, {"message", Json::array()}}},
        {{"deprecate", "o/s@1.0.0", "use", "the", "new", "major", "--json"},
         {{"verb", "deprecate"}, {"reference", "o/s@1.0.0"}, {"message", {"use", "the", "new", "major", "--json"}}}},
        {{"deprecate", "o/s@1.0.0", "--", "old"}, {{"verb", "deprecate"}, {"reference", "o/s@1.0.0"}, {"message", {"old"}}}},
        {{"deprecate", "o/s@1.0.0", "-x", "marks", "--force"},
         {{"verb", "deprecate"}, {"reference", "o/s@1.0.0"}, {"message", {"-x", "marks", "--force"}}}},
        {{"deprecate", "o/s@1.0.0", "moved", "to", "install"},
         {{"verb", "deprecate"}, {"reference", "o/s@1.0.0"}, {"message", {"moved", "to", "install"}}}},
        {{"notes", "o/s@1.0.0", "-m", "fixed"}, {{"verb", "notes"}, {"reference", "o/s@1.0.0"}, {"message", "fixed"}, {"file", nullptr}}},
        {{"notes", "o/s@1.0.0"}, {{"verb", "notes"}, {"reference", "o/s@1.0.0"}, {"message", nullptr}, {"file", nullptr}}},
        {{"notes", "o/s", "--file", "n.md", "--message", "x"}, {{"verb", "notes"}, {"reference", "o/s"}, {"message", "x"}, {"file", "n.md"}}},
        {{"frobnicate", "a", "--b"}, {{"verb", "external"}, {"words", {"frobnicate", "a", "--b"}}}},
        {{"frobnicate"}, {{"verb", "external"}, {"words", {"frobnicate"}}}},
        {{"Install", "x"}, {{"verb", "external"}, {"words", {"Install", "x"}}}},
        {{"instal", "x"}, {{"verb", "external"}, {"words", {"instal", "x"}}}},
        {{"--json", "frobnicate"}, {{"verb", "external"}, {"words", {"frobnicate"}}}},
        {{"repo", "list"}, {{"verb", "external"}, {"words", {"repo", "list"}}}},
        {{"install", "list"}, inst({{"refs", {"list"}}})},
    };
    for (const Case& c : cases) {
        Cli cli = parse(c.args);
        // Checked before the command is read as a PkgCommand, which makes sense only for this
        // group. A wrong group ends the whole test, while a wrong record below lets the remaining
        // rows run. Both print the arguments, as the rows have no names.
        ASSERT_EQ(cli.command.group->word, "pkg") << dump_compact(Json(c.args));
        EXPECT_EQ(describe(cli.command.as<PkgCommand>()), c.expected) << dump_compact(Json(c.args));
    }
}

// The flag lives on the Cli and not in the verb's record, so describe() cannot show it and the
// table above would not notice its loss.
TEST(PkgCli, GlobalJsonFlagIsAcceptedAfterAVerb) {
    EXPECT_TRUE(parse({"install", "a/b", "--json"}).json);
    EXPECT_TRUE(parse({"--json", "list"}).json);
    // Parsed after two lines that set the flag, this also shows that nothing carries over from one
    // parse to the next.
    EXPECT_FALSE(parse({"list"}).json);
}

using Words = std::vector<std::string>;

// Words after the group name, as in the table of accepted lines. Many entries sit right beside an
// accepted one: --limit 18446744073709551616 is one more than the largest value that fits 64 bits,
// and --include_media differs from the real option by an underscore. A new verb or option should
// get its nearest wrong spelling or count here.
std::vector<Words> pkg_refused_lines() {
    // A limit must be written in plain decimal digits, so a sign, a fraction, a hexadecimal prefix
    // and a word are all refused. Options given twice are refused rather than letting the last one
    // win, and a -- does not let a second argument past a verb that takes one. The byte \xff
    // cannot occur in UTF-8, and it is refused in the verb position as well, where other unknown
    // words would become an external command.
    return {
        {},                                   // the group alone prints its help as an error
        {"--json"},                           // options but no verb
        {"--frob"},                           // unknown option in the verb position
        {"bootstrap", "x", "y"},
        {"search", "a", "b"},
        {"search", "q", "--limit", "-1"},
        {"search", "q", "--limit", "ten"},
        {"search", "q", "--limit", "1.5"},
        {"search", "q", "--limit", "0x10"},
        {"search", "q", "--limit", "18446744073709551616"},
        {"changelog", "o/s", "--since", "1", "--since", "2"},
        {"init"},
        {"pack", "--include_media"},
        {"version"},
        {"notes", "o/s", "-m", "a", "-m", "b"},
        {"vouch"},
        {"list", "extra"},
        {"ci", "--force"},
        {"dist-tag"},
        {"dist-tag", "add"},
        {"dist-tag", "rm", "team/tool"},
        {"dist-tag", "list", "team/tool"},
        {"install", "--dev", "--dev"},
        {"install", "--org", "a", "--org", "b"},
        {"install", "--bogus"},
        {"why", "a", "--", "b"},
        {"frob\xff"},
        {"why", "a\xff"},
        {"deprecate", "o/s@1", "bad\xff"},
        {"dist-tag", "ls", "\xff"},
    };
}

// The lines parse in process; a few of them run through the program too
// (tests/e2e/pkg/usage_errors_test.cpp).
TEST(PkgCli, UsageErrorsEndWithStatusTwo) {
    // The group is passed apart from the words, so the empty first entry stands for orik-wiki pkg
    // with nothing after it.
    for (const Words& args : pkg_refused_lines()) test::expect_usage_ending("pkg", args);
}

// The group's own `help` verb is no unknown word.
TEST(PkgCli, HelpEndsWithStatusZero) {
    // These lines carry the group word themselves, unlike the refused ones, because parse_ending()
    // is given no group.
    for (const Words& words : {Words{"pkg", "help"}, Words{"pkg", "help", "install"}, Words{"pkg", "install", "--help"}}) {
        SCOPED_TRACE(test::joined(words));
        ParseEnd end = test::parse_ending(words);
        EXPECT_EQ(end.status, 0);
        // Asked-for help goes to standard output alone.
        EXPECT_EQ(end.err, "");
        // The leading newline requires the usage to start a line of its own with something before
        // it. The match stops after pkg, so the text fits the help of the group and that of a
        // single verb.
        EXPECT_NE(end.out.find("\nUsage: orik-wiki pkg"), std::string::npos) << end.out;
    }
}

}  // namespace
}  // namespace orik::commands::pkg
