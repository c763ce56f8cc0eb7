#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "access/process.hpp"
#include "access/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/fd_listing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

TEST(Error, ChainPrintsOutermostFirst) {
    try {
        with_context("writing .lock.json", [] { with_context("reading x", [] { bail("boom {}", 1); }); });
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "writing .lock.json: reading x: boom 1");
        EXPECT_EQ(e.root_cause(), "boom 1");
    }
}

TEST(Json, NestingLimitCountsOnlyStructure) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string name;
        std::string text;
        bool too_deep;
    };
    const std::vector<Case> cases = {
        {"atTheLimit", nested(MAX_JSON_DEPTH), false},
        {"oneBeyond", nested(MAX_JSON_DEPTH + 1), true},
        {"objectsCountToo", std::string(MAX_JSON_DEPTH + 1, '{'), true},
        {"bracketsInsideStrings", "[\"" + std::string(500, '[') + "\"]", false},
        {"escapedQuoteKeepsTheString", "[\"\\\"" + std::string(500, '{') + "\"]", false},
        {"closingResetsDepth", "[" + nested(100) + "," + nested(100) + "]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nests_too_deep(c.text), c.too_deep) << c.name;
        EXPECT_EQ(parse_or_discarded(c.text).is_discarded(), c.too_deep) << c.name;
    }
}

// The program's reader must give what the library's own parser gives, key
// order and repeated keys included, for small objects and for large ones
// that it files by hash.
TEST(Json, ParsesAsTheLibraryDoes) {
    std::string large = "{";
    for (int i = 0; i < 40; ++i) large += fmt::format("\"k{}\":{},", 39 - i, i);
    large += R"("k7":"again","k0":{"k0":[1,{"x":null}],"k0":true},"z":-1})";
    const std::vector<std::string> texts = {
        R"({"b":1,"a":[true,false,null,-2,18446744073709551615,1.5e3,"s\u00e9"],"c":{}})",
        R"({"a":1,"b":2,"a":{"x":1}})",  // a repeated key keeps its first place, its last value
        large,
        "[]", "\"text\"", "42",
        "", "{", "[1,2", R"({"a":1,})", "{} trailing", "1e999", "nul",
    };
    for (const std::string& text : texts) {
        Json expected = Json::parse(text, nullptr, false);
        Json got = parse_or_discarded(text);
        EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << text;
        if (!expected.is_discarded()) {
            EXPECT_EQ(dump_compact(got), dump_compact(expected)) << text;
        }
    }
}

// Printed JSON shows the C1 controls escaped, wherever the serializer's
// pieces of text happen to split them, and keeps every other character as
// it is; what it prints parses back to the same value.
TEST(Json, PrintedTextEscapesC1Controls) {
    std::string mixed, escaped;
    for (int i = 0; i < 40000; ++i) {
        mixed += i % 3 == 0 ? "\xc2\x9b" : i % 3 == 1 ? "\xc2\xa0" : "\xc2\x85\xc3\xa9";
        escaped += i % 3 == 0 ? "\\u009b" : i % 3 == 1 ? "\xc2\xa0" : "\\u0085\xc3\xa9";
    }
    struct Case {
        Json value;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"c1\xc2\x80\xc2\x9f\xc2\xa0\x1b", "\"c1\\u0080\\u009f\xc2\xa0\\u001b\""},
        {Json{{"k\xc2\x9b", "\xc2\x9b"}}, "{\n  \"k\\u009b\": \"\\u009b\"\n}"},
        {mixed, "\"" + escaped + "\""},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* stream = ::open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        write_pretty(stream, c.value);
        std::fclose(stream);
        std::string printed(text, size);
        std::free(text);
        EXPECT_EQ(printed, c.printed) << printed.substr(0, 80);
        EXPECT_EQ(Json::parse(printed), c.value);
    }
}

// Each test runs the child both ways: spawned, and forked to die with its
// parent.
TEST(Process, ExitStatusTexts) {
    struct Case { const char* script; std::string text; };
    for (bool forked : {false, true}) {
        ProcessOptions opts;
        opts.ends_with_parent = forked;
        for (const Case& c : std::vector<Case>{{"exit 3", "exit status: 3"},
                                               {"kill -KILL $$", "signal: 9 (SIGKILL)"},
                                               {"kill -TERM $$", "signal: 15 (SIGTERM)"}}) {
            auto r = run_process({"sh", "-c", c.script}, opts);
            EXPECT_EQ(exit_status_text(r), c.text) << c.script << (forked ? " forked" : "");
        }
    }
}

TEST(Process, CapturesBothStreamsAndReportsMissingProgram) {
    test::TempDir dir;
    for (bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked" : "spawned");
        ProcessOptions opts;
        opts.ends_with_parent = forked;
        opts.capture_stdout = opts.capture_stderr = true;
        opts.null_stdin = true;
        opts.cwd = dir.path();
        opts.env = {{"ORIK_T", "v"}};
        opts.unset_env = {"HOME"};
        auto r = run_process({"sh", "-c", "echo out$ORIK_T${HOME}; pwd; cat; echo err >&2"}, opts);
        EXPECT_TRUE(r.success());
        EXPECT_EQ(r.out, "outv\n" + dir.path().string() + "\n");
        EXPECT_EQ(r.err, "err\n");
        EXPECT_THROW(run_process({"/nonexistent/program"}, opts), Error);
        EXPECT_THROW(run_process({"orik-no-such-program"}, opts), Error);
        opts.cwd = dir.path() / "missing";
        EXPECT_THROW(run_process({"sh", "-c", "true"}, opts), Error);
    }
}

// A child works in the directory held open and reads the file held open,
// whatever has become of their names meanwhile.
TEST(Process, HeldDirectoryAndFileOutliveTheirNames) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "work");
    dir.write("held", "held bytes");
    UniqueFd work(::open((dir / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd held(::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(work.get(), 0);
    ASSERT_GE(held.get(), 0);
    std::filesystem::rename(dir / "work", dir / "moved");
    std::filesystem::create_directory(dir / "work");
    std::filesystem::remove(dir / "held");
    for (bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked" : "spawned");
        ProcessOptions opts;
        opts.ends_with_parent = forked;
        opts.capture_stdout = true;
        opts.cwd_fd = work.get();
        opts.pass_fd = held.get();
        const std::string copy = forked ? "forked" : "spawned";
        auto r = run_process({"sh", "-c", fmt::format("cat /proc/self/fd/{} > {} && cat {}", held.get(), copy, copy)},
                             opts);
        EXPECT_TRUE(r.success()) << exit_status_text(r);
        EXPECT_EQ(r.out, "held bytes");
        EXPECT_EQ(test::slurp(dir / "moved" / copy), "held bytes");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
}

// A child starts with the standard streams and the descriptor it is given,
// under its own number, and nothing else this process holds: not a file
// left open on exec, not a socket, below, between or above the numbers it
// keeps.
TEST(Process, AChildGetsTheStandardStreamsAndPassFdAlone) {
    test::TempDir dir;
    const std::string file = dir.write("held", "held bytes").string();
    UniqueFd left_open(::open(file.c_str(), O_RDONLY));
    ASSERT_GE(left_open.get(), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd socket_end(pair[0]), other_end(pair[1]);
    UniqueFd given(::fcntl(left_open.get(), F_DUPFD_CLOEXEC, 40));
    ASSERT_GE(given.get(), 0);
    UniqueFd above_given(::fcntl(left_open.get(), F_DUPFD, given.get() + 10));
    ASSERT_GE(above_given.get(), 0);
    for (bool forked : {false, true}) {
        for (int pass_fd : {-1, given.get()}) {
            SCOPED_TRACE(fmt::format("{}, pass_fd {}", forked ? "forked" : "spawned", pass_fd));
            ProcessOptions opts;
            opts.ends_with_parent = forked;
            opts.capture_stdout = true;
            opts.pass_fd = pass_fd;
            auto r = run_process({ORIK_LIST_FDS}, opts);
            ASSERT_TRUE(r.success()) << exit_status_text(r);
            std::vector<int> expected{0, 1, 2};
            if (pass_fd >= 0) expected.push_back(pass_fd);
            EXPECT_EQ(test::listed_fds(r.out), expected) << r.out;
            if (pass_fd >= 0) {
                EXPECT_NE(r.out.find(fmt::format("{} {}\n", pass_fd, file)), std::string::npos) << r.out;
            }
        }
    }
}

// A program found on PATH once is not taken for granted: another PATH finds
// its own program, and one removed since is looked for again.
TEST(Process, BareNamesFollowPathChanges) {
    test::TempDir dir;
    for (const char* side : {"one", "two"}) {
        auto script = dir.write(std::string(side) + "/orik-probe", std::string("#!/bin/sh\necho ") + side + "\n");
        ::chmod(script.c_str(), 0755);
    }
    for (bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked" : "spawned");
        ProcessOptions opts;
        opts.capture_stdout = true;
        opts.ends_with_parent = forked;
        auto run_with = [&](const std::string& path) {
            test::ScopedEnv env;
            env.set("PATH", path);
            return run_process({"orik-probe"}, opts).out;
        };
        std::string both = (dir / "one").string() + ":" + (dir / "two").string();
        EXPECT_EQ(run_with((dir / "one").string()), "one\n");
        EXPECT_EQ(run_with((dir / "two").string()), "two\n");
        EXPECT_EQ(run_with(both), "one\n");
        std::filesystem::rename(dir / "one" / "orik-probe", dir / "kept");
        EXPECT_EQ(run_with(both), "two\n");
        std::filesystem::rename(dir / "kept", dir / "one" / "orik-probe");
    }
}

// A child asked to end with its parent is gone once the process that
// started it is killed mid-run; a spawned one, asked nothing, lives on.
TEST(Process, AChildEndingWithItsParentGoesWhenItIsKilled) {
    test::TempDir dir;
    for (bool forked : {false, true}) {
        SCOPED_TRACE(forked ? "forked" : "spawned");
        const std::string pid_file = (dir / (forked ? "forked.pid" : "spawned.pid")).string();
        std::optional<test::ChildRun> parent;
        parent.emplace([&] {
            ProcessOptions opts;
            opts.ends_with_parent = forked;
            const std::string script =
                fmt::format("echo $$ > {0}.tmp && mv {0}.tmp {0} && exec sleep 60 2>/dev/null", pid_file);
            run_process({"sh", "-c", script}, opts);
            return 0;
        });
        while (!std::filesystem::exists(pid_file)) ::usleep(1000);
        const int child = std::stoi(test::slurp(pid_file));
        parent.reset();
        if (!forked) {
            EXPECT_FALSE(test::process_gone(child));
            ::kill(child, SIGKILL);
            continue;
        }
        bool gone = false;
        for (int i = 0; i < 5000 && !gone; ++i) {
            gone = test::process_gone(child);
            if (!gone) ::usleep(1000);
        }
        EXPECT_TRUE(gone);
        if (!gone) ::kill(child, SIGKILL);
    }
}

TEST(Fs, AtomicWriteReplacesWholeFileAndKeepsMode) {
    auto dir = make_temp_dir("utiltest");
    auto file = dir / "state.json";
    write_json_file(file, Json{{"b", 1}, {"a", 2}});
    EXPECT_EQ(read_file(file), "{\n  \"b\": 1,\n  \"a\": 2\n}\n");
    write_file_atomic(file, "secret", 0600);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file may be left behind";
    EXPECT_THROW(write_file_atomic(dir / "missing" / "x", "y"), Error);
    std::filesystem::remove_all(dir);
}

TEST(Fs, WritingCreatesTheMissingFoldersAndNamesTheStepThatFailed) {
    test::TempDir dir;
    write_file_creating_dirs(dir / "a" / "b" / "c.txt", "x", 0600);
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.txt"), "x");
    write_file_creating_dirs_bare(dir / "a" / "d.txt", "y");
    EXPECT_EQ(read_file(dir / "a" / "d.txt"), "y");

    std::string blocked = dir.write("file", "").string();
    try {
        write_file_creating_dirs(blocked + "/sub/x", "z");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "creating " + blocked + "/sub: Not a directory (os error 20)");
    }
    try {
        write_file_creating_dirs_bare(blocked + "/sub/x", "z");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), "Not a directory (os error 20)");
    }
    EXPECT_NO_THROW(create_dirs("")) << "the empty path is the current directory";
}

// A member is text only when the object holds it as a JSON string.
TEST(JsonRead, TextReadersTakeOnlyStringMembers) {
    const Json object = {{"s", "text"}, {"empty", ""}, {"n", 1}, {"null", nullptr}, {"o", {{"s", "inner"}}}};
    const Json not_object = Json::array({"s"});
    struct Case {
        const Json* object;
        std::string key;
        const char* expected;  // null: absent
    };
    const std::vector<Case> cases = {
        {&object, "s", "text"},      {&object, "empty", ""},    {&object, "n", nullptr},
        {&object, "null", nullptr},  {&object, "o", nullptr},   {&object, "missing", nullptr},
        {&not_object, "s", nullptr}, {nullptr, "s", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string* in_place = read::text_ptr(c.object, c.key);
        std::optional<std::string> copy = read::text(c.object, c.key);
        if (!c.expected) {
            EXPECT_EQ(in_place, nullptr);
            EXPECT_EQ(copy, std::nullopt);
            if (c.object) {
                EXPECT_EQ(read::text_or(*c.object, c.key, "fallback"), "fallback");
            }
            continue;
        }
        ASSERT_NE(in_place, nullptr);
        EXPECT_EQ(*in_place, c.expected);
        EXPECT_EQ(in_place, &object.at(c.key).get_ref<const std::string&>()) << "read in place, not copied";
        EXPECT_EQ(copy, c.expected);
        EXPECT_EQ(read::text_or(*c.object, c.key, "fallback"), c.expected);
    }
}

TEST(Utf8, LossyReplacesInvalidSequences) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(utf8_valid("h\xC3\xA9"));
    EXPECT_FALSE(utf8_valid("\xC3"));
    EXPECT_EQ(utf8_truncate("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(dump_compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c : std::vector<Case>{{" \t\n\v\f\rx y\r\n", "x y"},
                                           {"\xC2\x85\xC2\xA0x\xE2\x80\xA8\xE3\x80\x80", "x"},
                                           {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
                                           {"\xff x \xff", "\xff x \xff"},
                                           {" \xff ", "\xff"},
                                           {" \t ", ""},
                                           {"", ""}})
        EXPECT_EQ(utf8_trim(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace orik
