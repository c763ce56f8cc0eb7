/*
 * Exercises where the installed state lives on disk and how it is read and written: the choice of
 * prefix, the module and cache names below it, the two JSON state files and the timestamps. The
 * prefix comes from environment variables, so the tests set those before they compute a path or
 * construct a `HeldPrefix`. A `HeldPrefix` makes the directory and its .cache, and then loads and
 * saves the files. Failure tests compare whole messages, including the system's error number, and
 * one runs in a child process so that its resource limit stays there.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/held_prefix.hpp"
#include "core/state.hpp"
#include "support/child_process.hpp"
#include "support/expect_error.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace orik::core::state {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// Counts direct children, hidden ones included, which is how the tests notice a temporary file
// that was left behind.
std::size_t entries_in(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// The home directory the user database gives for the real user id, or empty when there is no
// entry. It is worked out at run time because it depends on the account that runs the tests.
std::string passwd_home() {
    passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(StatePrefix, FollowsTheEnvironmentInOrder) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* what;
        // nullopt stands for an unset variable and "" for one set to nothing. The two differ: an
        // empty first variable is used as the empty path, while an empty HOME is passed over.
        Opt orikpkg, ravu, home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"first variable wins", "/a", "/b", "/h", "/a"},
        {"second variable when the first is unset", std::nullopt, "/b", "/h", "/b"},
        {"empty first variable is the empty path", "", "/opt/x", "/h", ""},
        {"value used unchanged", "~/x ", std::nullopt, "/h", "~/x "},
        {"relative value kept relative", "rel/dir", std::nullopt, "/h", "rel/dir"},
        {"invalid UTF-8 counts as unset", "\xff", "/b", "/h", "/b"},
        {"home default", std::nullopt, std::nullopt, "/home/u", "/home/u/project/orik_modules"},
        {"empty HOME falls back to the user database", std::nullopt, std::nullopt, "",
         passwd_home() + "/project/orik_modules"},
    };
    for (const Case& c : cases) {
        // All three variables are given in every row, even as nullopt, so that values from the
        // surrounding environment cannot decide the outcome.
        ScopedEnv env;
        env.set("ORIKPKG_PREFIX", c.orikpkg).set("ORIK_RAVU_PREFIX", c.ravu).set("HOME", c.home);
        EXPECT_EQ(prefix().string(), c.expected) << c.what;
    }
}

// An empty owner and no owner mean the same. With an owner, the module gets a directory level of
// its own, while the cache stays flat and joins both names with "__": acme and tool become
// /p/acme/tool and acme__tool-1.2.0-beta.1.tgz.
TEST(StatePaths, ModuleAndCacheNames) {
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", "/p");
    using Opt = std::optional<std::string>;
    struct Case {
        Opt owner;
        std::string slug, version, module_dir, tarball;
    };
    const std::vector<Case> cases = {
        {"acme", "tool", "1.2.0-beta.1", "/p/acme/tool", "acme__tool-1.2.0-beta.1.tgz"},
        {"", "tool", "1.0.0", "/p/tool", "tool-1.0.0.tgz"},
        {std::nullopt, "tool", "2.0.0", "/p/tool", "tool-2.0.0.tgz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(module_dir_for(c.owner, c.slug).string(), c.module_dir);
        EXPECT_EQ(cached_tarball_name(c.owner, c.slug, c.version), c.tarball);
    }
    EXPECT_FALSE(fs::exists("/p/.cache")) << "computing a path creates nothing";
}

// Owner and slug each stay one name below the directory they are joined
// to, a backslash being a byte like any other, the first of them is none of
// the prefix's own hidden files, and neither has the form of a run's own
// working directory.
TEST(StatePaths, AModuleKeepsToItsOwnSlot) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt owner;
        std::string slug;
        // The part found unsuitable, "owner" or "slug", or nullopt when both are acceptable.
        Opt unsafe;
    };
    // ".hidden" passes below an owner, but ".cache" without an owner would land directly in the
    // prefix, on top of the cache. The name with a NUL is built with an explicit length, since a
    // plain literal would end at the NUL and leave a harmless "a". The rows that only look alike
    // differ in one detail, such as a leading zero in the process number, upper-case hex digits or
    // nothing before ".tmp-". The length limit is 255 bytes inclusive.
    const std::vector<Case> cases = {
        {"acme", "tool", std::nullopt},
        {std::nullopt, "tool", std::nullopt},
        {"", "tool", std::nullopt},
        {"acme", "win\\tool", std::nullopt},
        {"back\\slash", "..\\..", std::nullopt},
        {"acme", ".hidden", std::nullopt},
        {"acme", "", "slug"},
        {"acme", "..", "slug"},
        {"acme", "a/b", "slug"},
        {"acme", std::string("a\0b", 3), "slug"},
        {std::nullopt, ".cache", "slug"},
        {".", "tool", "owner"},
        {"a/b", "tool", "owner"},
        {".cache", "tool", "owner"},
        // Names a later run would take for a killed run's working directory
        // and remove; those that only look alike stay packages.
        {"acme", ".orik-wiki-stage-4242-0123456789abcdef", "slug"},
        {"acme", ".orik-wiki-skills-4242-0123456789abcdef", "slug"},
        {"acme", ".orik-wiki-build-1.0.0-4242-0123456789abcdef", "slug"},
        {"acme", "tool.tmp-4242", "slug"},
        {std::nullopt, "tool.tmp-4242", "slug"},
        {"acme.tmp-4242", "tool", "owner"},
        {"acme", ".orik-wiki-stage-4242-0123456789ABCDEF", std::nullopt},
        {"acme", ".orik-wiki-stage-0123456789abcdef", std::nullopt},
        {"acme", "tool.tmp-04242", std::nullopt},
        {"acme", "tool.tmp-", std::nullopt},
        {"acme", ".tmp-4242", std::nullopt},
        {"acme", "tool.tmp-4242-was-1.0.0", std::nullopt},
        // A module a run could not put back is kept under such a name, and
        // a temporary copy is written under such a one.
        {"acme", "tool.kept-4242-0123456789abcdef", "slug"},
        {std::nullopt, "tool.kept-4242-0123456789abcdef", "slug"},
        {"acme.kept-4242-0123456789abcdef", "tool", "owner"},
        {"acme", ".tool.tmp-4242-0123456789abcdef", "slug"},
        {"acme", "tool.kept-4242", std::nullopt},
        {"acme", "tool.kept-4242-0123456789ABCDEF", std::nullopt},
        {"acme", ".kept-4242-0123456789abcdef", std::nullopt},
        // No file system takes a longer name: refused before anything is made.
        {"acme", std::string(255, 's'), std::nullopt},
        {"acme", std::string(256, 's'), "slug"},
        {std::string(256, 'o'), "tool", "owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner.value_or("<none>") + " " + c.slug);
        std::optional<std::string_view> unsafe = unsafe_module_part(c.owner, c.slug);
        // The returned view is copied into an owning string so that both sides have the same
        // optional type.
        EXPECT_EQ(unsafe ? Opt(std::string(*unsafe)) : std::nullopt, c.unsafe);
    }
}

// Unreadable state counts as no state and does not throw. The two files differ in how they say so:
// the installed list becomes an empty object, the lock becomes nullopt. Valid JSON of an
// unexpected shape is passed on as it is.
TEST(StateFiles, LoadingIsLenient) {
    TempDir dir;
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", dir.path().string());
    // Constructed once, after the variable is set, and kept while the files below it change, so
    // each load has to look at the disk again.
    HeldPrefix held;
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        Json installed;                      // what load_installed gives
        std::optional<Json> lock;            // what load_lock gives
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, Json::object(), std::nullopt},
        {"not JSON", "{\"a\": ", Json::object(), std::nullopt},
        {"invalid UTF-8", "{\"a\": \"\xff\"}", Json::object(), std::nullopt},
        {"other shape kept", "[1, 2]", Json::array({1, 2}), Json::array({1, 2})},
        {"key order kept", "{\"b\": 1, \"a\": 2}", Json{{"b", 1}, {"a", 2}}, Json{{"b", 1}, {"a", 2}}},
    };
    for (const Case& c : cases) {
        // Removing a file that is not there is no error, so the first row needs no special case.
        // Without these two lines a "missing" row placed later would see the content of the row
        // before it.
        fs::remove(dir / ".installed.json");
        fs::remove(dir / ".lock.json");
        if (c.content) {
            dir.write(".installed.json", *c.content);
            dir.write(".lock.json", *c.content);
        }
        // The free function and the member must agree, so both results go through the same checks.
        for (const Json& installed : {load_installed(), held.load_installed()}) {
            EXPECT_EQ(installed, c.installed) << c.what;
            // The dumped text makes the order of the keys part of the check.
            EXPECT_EQ(installed.dump(), c.installed.dump()) << c.what << " (order)";
        }
        EXPECT_EQ(held.load_lock(), c.lock) << c.what;
    }
}

TEST(StateFiles, SavedAsTwoSpaceJsonWithoutTrailingNewline) {
    TempDir dir;
    ScopedEnv env;
    // Neither level exists yet; constructing the `HeldPrefix` has to make both, along with .cache.
    fs::path root = dir / "deep" / "prefix";
    env.set("ORIKPKG_PREFIX", root.string());
    // "z/last" is put in before "a", so a writer that sorted its keys would fail the byte
    // comparison below.
    Json value{{"z/last", {{"version", "1.0.0"}}}, {"a", Json::object()}};
    HeldPrefix held;
    held.save_installed(value);
    held.save_lock(Json{{"resolved", Json::array()}});
    EXPECT_TRUE(fs::is_directory(root / ".cache"));
    EXPECT_EQ(read_file(root / ".installed.json"), "{\n  \"z/last\": {\n    \"version\": \"1.0.0\"\n  },\n  \"a\": {}\n}");
    EXPECT_EQ(read_file(root / ".lock.json"), "{\n  \"resolved\": []\n}");
    EXPECT_EQ(load_installed().dump(), value.dump());
    EXPECT_EQ(entries_in(root), 3u) << "only the two files and .cache, no temporary left";
}

// An empty first variable is still set, so it wins over /opt/x and paths become relative to the
// working directory. Joining must not add a leading slash: the module directory is "acme/tool",
// not "/acme/tool".
TEST(StateFiles, EmptyPrefixMeansTheCurrentDirectory) {
    TempDir dir;
    test::ScopedCwd cwd(dir.path());
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", "").set("ORIK_RAVU_PREFIX", "/opt/x");
    HeldPrefix held;
    held.save_installed(Json{{"a", 1}});
    EXPECT_TRUE(fs::is_directory(dir / ".cache"));
    EXPECT_TRUE(fs::exists(dir / ".installed.json"));
    EXPECT_EQ(load_installed(), (Json{{"a", 1}}));
    EXPECT_EQ(module_dir_for("acme", "tool"), fs::path("acme/tool"));
}

// Covers two stages: a save that fails in a prefix that is fine, and a prefix that cannot be made
// at all, where the constructor itself throws.
TEST(StateFiles, WriteFailures) {
    TempDir dir;
    ScopedEnv env;
    dir.write("file", "x");
    struct Case {
        const char* what;
        fs::path root;
        std::function<void()> setup;
        std::function<void(HeldPrefix&)> action;
        std::string message;
    };
    // A directory that already stands under the state file's name blocks the write. Each row has
    // its own root, so the obstacle of one does not affect the other.
    const std::vector<Case> cases = {
        {"installed file is a directory", dir / "p1", [&] { fs::create_directories(dir / "p1" / ".installed.json"); },
         [](HeldPrefix& p) { p.save_installed(Json::object()); },
         "writing .installed.json: " + (dir / "p1" / ".installed.json").string() + ": Is a directory (os error 21)"},
        {"lock file is a directory", dir / "p2", [&] { fs::create_directories(dir / "p2" / ".lock.json"); },
         [](HeldPrefix& p) { p.save_lock(Json::object()); },
         "writing .lock.json: " + (dir / "p2" / ".lock.json").string() + ": Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        env.set("ORIKPKG_PREFIX", c.root.string());
        c.setup();
        // Comes after the variable and the obstacle are in place, and outside the checked call: an
        // error from the constructor would not be mistaken for the expected save error.
        HeldPrefix held;
        expect_error([&] { c.action(held); }, c.message, c.what);
    }
    // The prefix, or its cache, cannot be made: the system error names it.
    dir.write("p3/.cache", "a file");
    // In the first row a regular file stands where a parent directory is needed; in the second the
    // prefix exists but .cache is a file. Both give error 20, and the path in the message tells
    // them apart.
    const std::vector<std::pair<fs::path, std::string>> unmade = {
        {dir / "file" / "prefix", "making the install prefix: " + (dir / "file" / "prefix").string()},
        {dir / "p3", (dir / "p3" / ".cache").string()},
    };
    for (const auto& [root, named] : unmade) {
        env.set("ORIKPKG_PREFIX", root.string());
        expect_error([] { HeldPrefix held; }, named + ": Not a directory (os error 20)", root.c_str());
    }
}

// A full disk (here: a file-size limit) in the middle of a save must leave the
// previous installed-state file whole, not truncated.
TEST(StateFiles, FailedSaveKeepsThePreviousFile) {
    TempDir dir;
    ScopedEnv env;
    env.set("ORIKPKG_PREFIX", dir.path().string());
    Json before{{"acme/tool", {{"version", "1.0.0"}}}};
    // A temporary that is gone at the end of the statement, so the parent holds no prefix when the
    // child constructs its own.
    HeldPrefix().save_installed(before);
    std::string old_bytes = read_file(dir / ".installed.json");

    // The limit and the ignored signal change the whole process, so they are confined to a child.
    // By default SIGXFSZ would kill it; ignored, the write fails with error 27 and can be
    // reported.
    auto outcome = test::run_in_child([] {
        ::signal(SIGXFSZ, SIG_IGN);
        // No file may grow past 64 bytes. The hundred entries below need far more than that, so
        // the write fails part way through.
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Json big = Json::object();
        for (int i = 0; i < 100; ++i) big["package-" + std::to_string(i)] = {{"version", "1.0.0"}};
        try {
            HeldPrefix().save_installed(big);
        } catch (const Error& e) {
            // Written without a newline, because the parent compares the captured text exactly.
            std::fputs(e.text().c_str(), stderr);
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err,
              "writing .installed.json: " + (dir / ".installed.json").string() + ": File too large (os error 27)");
    // Unchanged bytes show that the failed save never cut down or overwrote the file in place.
    EXPECT_EQ(read_file(dir / ".installed.json"), old_bytes);
    // The two are .installed.json and .cache; no lock file was ever saved here.
    EXPECT_EQ(entries_in(dir.path()), 2u) << "no temporary file left beside the state file";
}

// Times before 1970 are held at the epoch, so -5000 ms gives the same text as 0. Fields are padded
// to a fixed width, as in "09:05:02.041". At 999999 microseconds the text ends in .999, where
// rounding would reach the next second.
TEST(StateTimestamp, FormatsUtcMilliseconds) {
    using namespace std::chrono;
    struct Case {
        std::int64_t millis;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {1741338302041, "2025-03-07T09:05:02.041Z"},
        {-5000, "1970-01-01T00:00:00.000Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_iso8601(system_clock::time_point(milliseconds(c.millis))), c.text) << c.millis;
    // Truncated, not rounded.
    EXPECT_EQ(format_iso8601(system_clock::time_point(microseconds(999999))), "1970-01-01T00:00:00.999Z");
    // The current time cannot be predicted, so just the shape is checked: 24 characters, with the
    // date taking the first ten.
    std::string now = now_iso8601();
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
}  // namespace orik::core::state
