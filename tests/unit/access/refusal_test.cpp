// A refusal is told as one sentence, fact then remedies in words, and each
// command it advises is given as a hint to paste, never in the text (which
// goes out as JSON, where a quote in it would show escaped): a shell that
// reads the command gets back the very words it was built from, whatever
// they hold, and a word that cannot be said safely keeps its command from
// being offered.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access/process.hpp"
#include "access/refusal.hpp"
#include "access/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "util/shell_word.hpp"

namespace orik {
namespace {
namespace fs = std::filesystem;

// Names a registry or a team mate's .installed.json may hold, paths a home
// may hold: each must reach the command as one word, and run nothing.
const std::vector<std::string> kHostileWords = {
    "acme/x;touch PWNED", "acme/x$(touch PWNED)", "acme/x`touch PWNED`", "it's", "say \"hi\"", "a b", "a\\b",
    "*",                  "~",                    "!x",                  "=ls", "-rf",       "$HOME", "é/ü", "",
};

// Each word goes through a real shell rather than being compared with an expected quoting, so any
// quoting that sh reads back correctly passes.
TEST(Refusal, ACommandLineGivesTheShellBackItsWords) {
    test::TempDir dir;
    for (const std::string& word : kHostileWords) {
        SCOPED_TRACE(word);
        // The brackets mark where the word begins and ends. Left unquoted, "a b" would reach
        // printf as two arguments, and since printf reuses its format for leftover arguments it
        // would print "[a]" and "[b]" on two lines. The format itself needs quoting too: it holds
        // a backslash and an n, and a shell that ate the backslash would leave no newline at the
        // end.
        std::optional<std::string> line = command_line({"printf", "[%s]\\n", word});
        ASSERT_TRUE(line);
        // The shell starts in the temporary directory, so a "touch PWNED" that got loose would
        // leave its file exactly where the last check looks. The options take only the
        // descriptor's number, so `at` has to stay open until the run is over.
        UniqueFd at(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ProcessOptions options;
        options.cwd_fd = at.get();
        options.capture_stdout = true;
        ProcessResult said = run_process({"/bin/sh", "-c", *line}, options);
        EXPECT_EQ(said.out, "[" + word + "]\n");
        EXPECT_FALSE(fs::exists(dir / "PWNED"));
    }
}

TEST(Refusal, AWordThatCannotBeSaidSafelyIsNotOffered) {
    // Control characters and broken encoding, one kind per word. The fourth is valid UTF-8 (c2 9b
    // is U+009B, a control character), so being well encoded is not enough for a word to be
    // offered; ff can never occur in UTF-8.
    for (const std::string& word : {std::string("a\nb"), std::string("a\tb"), std::string("esc\x1b[2J"),
                                    std::string("c1\xc2\x9b"), std::string("bad\xff")}) {
        SCOPED_TRACE(word);
        // One such word withholds the whole command, though the two before it are plain.
        EXPECT_FALSE(command_line({"chmod", "u+w", word}));
        const Refusal refusal{.what = Refusal::What::yours_shut,
                              .place = word,
                              .remedies = {{"open it", {"chmod", "u+w", word}}}};
        // Said without the command, the place shown byte for byte.
        const std::string text = told(refusal);
        EXPECT_EQ(text.find('`'), std::string::npos) << text;
        // The remedy's words outlive its command: the reader is still told what to do, just
        // without a line to paste.
        EXPECT_NE(text.find(": open it"), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("\n\t\x1b\xff"), std::string::npos) << text;
        EXPECT_TRUE(advised_hints(refusal).empty());
    }
    // Each unprintable byte becomes four visible characters, a backslash, an x and two hex digits,
    // while the rest of the path stays as it is. Owner 0 is given by name.
    EXPECT_EQ(refusal_fact({.what = Refusal::What::theirs, .place = "/p/bad\xff\x1b", .owner = 0}),
              "/p/bad\\xff\\x1b belongs to root");
}

TEST(Refusal, IsToldAsOneSentenceAndEachCommandAsAHint) {
    struct Case {
        const char* what;
        Refusal refusal;
        std::string told;
        std::vector<std::string> commands;  // the hints' cmd, in order
    };
    // A remedy without a command adds to the sentence but not to the hints, so `commands` may be
    // shorter than the remedies. In the o'neil case the quote is written by closing the quoted
    // part, adding an escaped quote and opening it again. Filling `also` turns "make it yours"
    // into "make them yours", and `as_said` takes `because` as the whole fact.
    const std::vector<Case> cases = {
        {"a fact alone", {.what = Refusal::What::read_only, .place = "/p"}, "/p is on a read-only file system", {}},
        {"remedies with and without commands",
         {.what = Refusal::What::theirs,
          .place = "/home/o'neil/x",
          .owner = 0,
          .remedies = {{"make it yours", {"sudo", "chown", "-R", "2000", "/home/o'neil/x"}}, {"run this as root"}}},
         "/home/o'neil/x belongs to root: make it yours, or run this as root",
         {"sudo chown -R 2000 '/home/o'\\''neil/x'"}},
        {"a reason and what goes with a command",
         {.what = Refusal::What::shut_to_group,
          .place = "/srv/team",
          .owner = 0,
          .because = "the run writes there",
          .remedies = {{"ask them to open it", {"chmod", "-R", "g+w", "/srv/team"}, "and to work under umask 002"}}},
         "/srv/team belongs to root and is closed to its group, which you are in, and the run writes there: ask them "
         "to open it and to work under umask 002",
         {"chmod -R g+w /srv/team"}},
        {"two commands",
         {.what = Refusal::What::in_theirs,
          .place = "/p",
          .owner = 0,
          .remedies = {{"run it as that user", {"orik-wiki", "x"}}, {"run it as root", {"sudo", "orik-wiki", "x"}}}},
         "you may not write in /p, which belongs to root: run it as that user, or run it as root",
         {"orik-wiki x", "sudo orik-wiki x"}},
        {"a command that covers two places",
         {.what = Refusal::What::theirs,
          .place = "/p/.cache",
          .owner = 0,
          .also = {"/h/.claude/skills"},
          .remedies = {{"make it yours", {"sudo", "chown", "-R", "2000", "/p", "/h/.claude/skills"}},
                       {"run this as root"}}},
         "/p/.cache belongs to root, as does /h/.claude/skills: make them yours, or run this as root",
         {"sudo chown -R 2000 /p /h/.claude/skills"}},
        {"a fact of no owner",
         {.what = Refusal::What::as_said, .place = "/s", .because = "the skills are in /s", .remedies = {{"go"}}},
         "the skills are in /s: go",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(told(c.refusal), c.told);
        std::vector<std::string> commands;
        for (const Hint& hint : advised_hints(c.refusal)) {
            EXPECT_EQ(hint.code, "ADVISED_COMMAND");
            // The message is the fact without its remedies, so two commands of one refusal carry
            // the same message.
            EXPECT_EQ(hint.message, refusal_fact(c.refusal));
            // A hint that came without a command shows up as an empty string and fails the
            // comparison below, which checks number and order as well as wording.
            commands.push_back(hint.cmd.value_or(""));
        }
        EXPECT_EQ(commands, c.commands);
    }
}

TEST(Refusal, TravelsWithTheFailureThroughItsContext) {
    const Refusal refusal{.what = Refusal::What::theirs,
                          .place = "/p",
                          .owner = 0,
                          .remedies = {{"make it yours", {"sudo", "chown", "2000", "/p"}}}};
    // The refusal is held apart from the message: context goes in front of the cause, and only
    // text() appends the refusal, after a semicolon.
    Error explained = refused("/p: Permission denied (os error 13)", refusal);
    explained.context("writing /p");
    EXPECT_EQ(explained.text(), "writing /p: /p: Permission denied (os error 13); /p belongs to root: make it yours");
    EXPECT_EQ(explained.message(), "writing /p: /p: Permission denied (os error 13)");
    EXPECT_EQ(advised_hints(explained).size(), 1u);

    // With no cause given, the refusal's own sentence follows the context directly, after a colon.
    Error alone = refused(refusal);
    alone.context("cannot uninstall acme/x");
    EXPECT_EQ(alone.text(), "cannot uninstall acme/x: /p belongs to root: make it yours");

    // Built from message(), not text(): the refusal is attached again by with_refusal_of, and
    // text() would then tell it twice.
    Error retold = Error("acme/x@1.0.0: " + explained.message()).with_refusal_of(explained);
    EXPECT_EQ(retold.text(), "acme/x@1.0.0: " + explained.text());
    EXPECT_EQ(advised_hints(Error("no refusal")).size(), 0u);
}

}  // namespace
}  // namespace orik
