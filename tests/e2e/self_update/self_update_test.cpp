// self-update run from a copy of the binary in a temporary directory, against
// the fake registry: which release is chosen, what is downloaded, and that the
// executable is replaced only by bytes that passed every check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/integrity.hpp"
#include "support/child_process.hpp"
#include "support/cli_runner.hpp"
#include "support/fake_registry.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_owner.hpp"
#include "support/written_file.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

// Drives self-update through its chain of requests: the release list, then the assets of the
// chosen version, then the download, which is staged beside the executable and takes its place.
// SetUp places a real copy of the program and records its identity, and later checks compare
// against that record to tell a refused update from a completed one. Tests script the replies
// before running the copy. A loop that updates successfully must call restore before its next
// case, because the program has by then become the downloaded script.
constexpr const char* RELEASES = "/api/pages/orik/orik-wiki-cli/releases";
constexpr const char* DOWNLOAD = "/files/orik-wiki-linux-x64";
// A runnable script, so a test can execute the replaced file and recognise it by its output.
const std::string NEW_BUILD = "#!/bin/sh\necho new build\n";

// Inserts the version as given, so the caller must percent-encode it first. publish passes its
// version straight through and therefore suits only versions such as "1.0.83" that need no
// encoding.
std::string assets_path(const std::string& encoded_version) {
    return "/api/packages/orik/orik-wiki-cli/" + encoded_version + "/assets";
}

// Entries are pushed one by one so the result is an array whatever they are, even when there are
// none; a braced Json list of string-led pairs would turn into an object. Entries may be malformed
// on purpose, such as a bare string.
Json releases(std::initializer_list<Json> entries) {
    Json list = Json::array();
    for (const Json& e : entries) list.push_back(e);
    return Json{{"releases", list}};
}

// Carries no sha256 field; tests that need a digest add it. An asset without one is still accepted
// by the update.
Json asset(const char* platform, const char* arch) {
    return Json{{"platform", platform}, {"arch", arch}, {"download_url", DOWNLOAD}};
}

class SelfUpdate : public RegistryTest {
protected:
    TempDir dir;
    fs::path program;
    struct stat original {};  // the copy as placed: any write or swap changes it

    void SetUp() override {
        RegistryTest::SetUp();
        env.set("ORIK_RAVU_TOKEN", "tok-7");
        program = dir.path() / "orik-wiki";
        fs::copy_file(binary_path(), program);
        // The command reports its resolved path, and tests compare that text exactly, so links in
        // the temporary directory's own path must be resolved here as well.
        program = fs::canonical(program);
        // Must come after the copy and after the path is final, since identity() reads whatever
        // program names now.
        original = identity();
    }
    void serve_download() { registry.on("GET", DOWNLOAD, Reply::text(200, NEW_BUILD, "application/octet-stream")); }

    RunResult update() const { return env.run_program(program.string(), {"self-update", "--json"}); }
    // Publishes `version` with the given asset list.
    void publish(const std::string& version, Json assets) {
        registry.on("GET", RELEASES, Reply::json(200, releases({{{"version", version}}})));
        registry.on("GET", assets_path(version), Reply::json(200, {{"assets", std::move(assets)}}));
    }
    struct stat identity() const {
        // Zeroed first, so that if the program is missing and stat fails, same_file compares
        // against zeros and reports a change.
        struct stat st {};
        ::stat(program.c_str(), &st);
        return st;
    }
    // A file renamed into place shows up as a different inode, and a write in place as a different
    // size or modification time, compared down to nanoseconds.
    bool same_file() const {
        struct stat now = identity();
        return now.st_ino == original.st_ino && now.st_size == original.st_size &&
               now.st_mtim.tv_sec == original.st_mtim.tv_sec && now.st_mtim.tv_nsec == original.st_mtim.tv_nsec;
    }
    // Stricter than same_file: a staged file left behind also counts as a trace of the update.
    bool untouched() const { return same_file() && !fs::exists(dir.path() / "orik-wiki.new"); }
    // Puts a fresh copy back after an update went through.
    void restore() {
        fs::remove(program);
        fs::copy_file(binary_path(), program);
        // The fresh copy has its own inode and times, so without this untouched() would fail in
        // every later case.
        original = identity();
    }
};

TEST_F(SelfUpdate, ReplacesTheExecutableWithTheCheckedDownload) {
    serve_download();
    Json a = asset("linux", "x64");
    a["sha256"] = core::integrity::sha256_bytes(NEW_BUILD);
    // The arm64 build comes first, so taking the first entry instead of the matching one would be
    // noticed: it has no digest, but the expected platform is x64.
    publish("1.0.83", Json::array({asset("linux", "arm64"), a}));
    // A file left by an earlier attempt is simply written over.
    std::ofstream(dir.path() / "orik-wiki.new") << "leftover";

    RunResult r = update();
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "ok");
    EXPECT_EQ(out["data"], (Json{{"updated", true},
                                 {"from", "1.0.82"},
                                 {"to", "1.0.83"},
                                 {"platform", "linux-x64"},
                                 {"path", program.string()}}));
    EXPECT_EQ(out["hints"][0], (Json{{"level", "info"}, {"code", "UPDATED"}, {"message", "updated 1.0.82 -> 1.0.83"}}));

    // Compared inside EXPECT_TRUE so that a failure does not print the whole binary.
    EXPECT_TRUE(slurp(program) == NEW_BUILD) << "the executable was not replaced";
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type, so the mode
    // must be exactly 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(dir.path() / "orik-wiki.new"));
    EXPECT_EQ(env.run_program(program.string(), {}).out, "new build\n");

    auto downloads = registry.requests_to("GET", DOWNLOAD);
    ASSERT_EQ(downloads.size(), 1u);
    // The token set in SetUp has to accompany the download too, not just the API requests.
    EXPECT_EQ(downloads[0].header("Authorization"), "Bearer tok-7");
}

TEST_F(SelfUpdate, ChoosesTheGreatestVersionAndNeverDowngrades) {
    serve_download();
    struct Case {
        Json listed;
        const char* latest;
        bool updates;
    };
    // The running version is 1.0.82. Parts compare as numbers, so 83 beats 9, and the pre-release
    // 1.0.90-beta.1 beats both and is not skipped. In the last case the numeric version, the entry
    // without a version and the bare string "1.0.99" are passed over, leaving 1.0.84. A newest
    // release of 1.0.81 is older than the running one and still counts as up to date.
    const Case cases[] = {
        {releases({{{"version", "1.0.82"}}}), "1.0.82", false},
        {releases({{{"version", "1.0.81"}}, {{"version", "1.0.80"}}}), "1.0.81", false},
        {releases({{{"version", "1.0.83"}}, {{"version", "1.0.90-beta.1"}}, {{"version", "1.0.9"}}}), "1.0.90-beta.1",
         true},
        {releases({{{"version", 2}}, {{"name", "x"}}, "1.0.99", {{"version", "1.0.84"}}}), "1.0.84", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest);
        registry.on("GET", RELEASES, Reply::json(200, c.listed));
        if (c.updates) registry.on("GET", assets_path(c.latest), Reply::json(200, {{"assets", {asset("linux", "x64")}}}));
        registry.clear_requests();
        RunResult r = update();
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        if (c.updates) {
            EXPECT_EQ(out["data"]["to"], c.latest);
            EXPECT_TRUE(slurp(program) == NEW_BUILD) << "the executable was not replaced";
            restore();
        } else {
            EXPECT_EQ(out["data"], (Json{{"current", "1.0.82"}, {"latest", c.latest}, {"up_to_date", true}}));
            EXPECT_EQ(out["hints"][0]["code"], "UP_TO_DATE");
            EXPECT_EQ(out["hints"][0]["message"], "already on the latest version (1.0.82)");
            // Only the release list was asked for; no assets are looked up once no newer version
            // is found.
            EXPECT_EQ(registry.requests().size(), 1u);
            EXPECT_TRUE(untouched());
        }
    }
}

TEST_F(SelfUpdate, PercentEncodesTheVersionInTheAssetsPath) {
    serve_download();
    registry.on("GET", RELEASES, Reply::json(200, releases({{{"version", "1.0.90-rc.1+build.5"}}})));
    // The plus sign must travel as %2B while dots and hyphens stay as they are. The asset's
    // platform "any" also shows that such a build is accepted on linux when the architecture
    // matches.
    registry.on("GET", assets_path("1.0.90-rc.1%2Bbuild.5"), Reply::json(200, {{"assets", {asset("any", "x64")}}}));
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"]["to"], "1.0.90-rc.1+build.5");
    auto sent = registry.requests_to("GET", assets_path("1.0.90-rc.1%2Bbuild.5"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, assets_path("1.0.90-rc.1%2Bbuild.5"));
}

TEST_F(SelfUpdate, NothingPublishedIsUnavailable) {
    struct Case {
        const char* label;
        Reply releases_reply;
        std::optional<Reply> assets_reply;  // asked for only when a release is listed
    };
    // A 404 for either the list or the assets means nothing is published, as does an empty list or
    // a "releases" value that is not a list. These end with status 0 and a warning, unlike the
    // other HTTP failures tested in RegistryFailuresAreErrors.
    const Case cases[] = {
        {"no page", Reply::json(404, {{"error", "not found"}, {"code", "NOT_FOUND"}}), std::nullopt},
        {"empty list", Reply::json(200, releases({})), std::nullopt},
        {"no list", Reply::json(200, {{"releases", "none"}}), std::nullopt},
        {"no assets", Reply::json(200, releases({{{"version", "1.0.83"}}})), Reply::json(404, {{"error", "nope"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        registry.on("GET", RELEASES, c.releases_reply);
        if (c.assets_reply) registry.on("GET", assets_path("1.0.83"), *c.assets_reply);
        RunResult r = update();
        EXPECT_EQ(r.status, 0);
        Json out = r.out_json();
        EXPECT_EQ(out["status"], "unavailable");
        EXPECT_EQ(out["data"], (Json{{"page", "orik/orik-wiki-cli"}, {"platform", "linux-x64"}}));
        EXPECT_EQ(out["hints"][0]["level"], "warn");
        EXPECT_EQ(out["hints"][0]["code"], "NOT_PUBLISHED_YET");
        EXPECT_EQ(out["hints"][0]["message"], "the CLI is not published to the wiki with release binaries yet");
        EXPECT_EQ(out["hints"][0]["action"], "install from source for now");
        // Only the type is checked, so the suggested command can be reworded without breaking this
        // test.
        EXPECT_TRUE(out["hints"][0]["cmd"].is_string());
        EXPECT_TRUE(untouched());
    }
}

TEST_F(SelfUpdate, NoBuildForThisPlatform) {
    // One asset matches only the platform and the other only the architecture; neither half is
    // enough for linux-x64.
    publish("1.0.83", Json::array({asset("linux", "arm64"), asset("darwin", "x64")}));
    RunResult r = update();
    EXPECT_EQ(r.status, 0);
    Json out = r.out_json();
    EXPECT_EQ(out["status"], "unavailable");
    EXPECT_EQ(out["data"], (Json{{"current", "1.0.82"}, {"latest", "1.0.83"}, {"platform", "linux-x64"}}));
    EXPECT_EQ(out["hints"][0],
              (Json{{"level", "warn"},
                    {"code", "NO_PLATFORM_BUILD"},
                    {"message", "v1.0.83 has no prebuilt binary for linux-x64 (linux/x64) yet"},
                    {"action", "build from source and contribute the binary back with `orik-wiki release upload`"},
                    {"cmd", "orik-wiki release upload orik/orik-wiki-cli 1.0.83 ./orik-wiki --platform linux --arch x64"}}));
    EXPECT_TRUE(registry.requests_to("GET", DOWNLOAD).empty());
    EXPECT_TRUE(untouched());
}

TEST_F(SelfUpdate, RegistryFailuresAreErrors) {
    registry.on("GET", RELEASES, Reply::json(500, {{"error", "boom"}}));
    RunResult r = update();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"], (Json{{"http_status", 500}, {"response", {{"error", "boom"}}}}));

    // 404 is absent from these statuses because for assets it means "not published yet" and exits
    // with 0.
    for (int status : {401, 403, 500}) {
        SCOPED_TRACE(status);
        // Replaces the 500 scripted above, so that the run gets past the list and fails at the
        // assets.
        registry.on("GET", RELEASES, Reply::json(200, releases({{{"version", "1.0.83"}}})));
        registry.on("GET", assets_path("1.0.83"), Reply::json(status, {{"error", "refused"}}));
        RunResult refused = update();
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err_json()["data"]["http_status"], status);
        EXPECT_TRUE(untouched());
    }
}

TEST_F(SelfUpdate, OnlyBytesThatPassEveryCheckReplaceTheExecutable) {
    // Drops the seven characters of the "sha256-" prefix, leaving the bare hex digits.
    std::string digest = core::integrity::sha256_bytes(NEW_BUILD).substr(7);
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    struct Case {
        const char* label;
        Json asset;
        Reply download;
        std::string error;  // empty: the update goes through
    };
    // Takes the asset by value, so base stays unchanged for the next case. A null value removes
    // the key instead of storing null.
    auto with = [](Json a, const char* key, Json value) {
        if (value.is_null()) a.erase(key);
        else a[key] = std::move(value);
        return a;
    };
    const Json base = asset("linux", "x64");
    const Reply good = Reply::text(200, NEW_BUILD, "application/octet-stream");
    const Case cases[] = {
        {"bare hex digest", with(base, "sha256", digest), good, ""},
        {"no digest", base, good, ""},
        {"upper-case digest", with(base, "sha256", upper), good,
         "integrity check failed for the downloaded binary: expected " + upper + ", got sha256-" + digest},
        {"wrong digest", with(base, "sha256", "sha256-00"), good,
         "integrity check failed for the downloaded binary: expected sha256-00, got sha256-" + digest},
        {"download refused", base, Reply::json(404, {{"error", "gone"}}),
         "download of the new binary returned HTTP 404"},
        {"empty download", base, Reply::text(200, "", "application/octet-stream"),
         "download of the new binary returned no bytes"},
        {"no address", with(base, "download_url", nullptr), good,
         "the v1.0.83 build for linux-x64 has no usable download address: \"\""},
        {"address off the registry", with(base, "download_url", "@127.0.0.1:1/x"), good,
         "the v1.0.83 build for linux-x64 has no usable download address: \"@127.0.0.1:1/x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        publish("1.0.83", Json::array({c.asset}));
        registry.on("GET", DOWNLOAD, c.download);
        registry.clear_requests();
        RunResult r = update();
        if (c.error.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(slurp(program) == NEW_BUILD) << "the executable was not replaced";
            // The next case needs the real program again, not the script that was just installed.
            restore();
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err_json()["data"]["error"], c.error);
        EXPECT_TRUE(untouched());
        // Without a usable address nothing is fetched at all.
        if (!c.asset.contains("download_url") || c.asset["download_url"] != DOWNLOAD) {
            // The two requests are the release list and the assets. The contains check in the
            // condition comes first because the const asset may not be indexed by a missing key.
            EXPECT_EQ(registry.requests().size(), 2u);
        }
    }
}

TEST_F(SelfUpdate, RunThroughALinkReplacesTheFileItPointsTo) {
    serve_download();
    publish("1.0.83", Json::array({asset("linux", "x64")}));
    // The link lives in its own directory, so a file staged beside the link can be told from one
    // staged beside the real program.
    TempDir links;
    fs::path link = links.path() / "orik-wiki";
    fs::create_symlink(program, link);

    RunResult r = env.run_program(link.string(), {"self-update", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"]["path"], program.string());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(slurp(program) == NEW_BUILD) << "the executable was not replaced";
    EXPECT_FALSE(fs::exists(links.path() / "orik-wiki.new"));
}

// The binary is run by a user who may not enter the directory it lies in
// (the user's sudo, or a checkout in a home only its owner enters): it is
// still found by its full path, and only the write beside it fails.
TEST_F(SelfUpdate, TheExecutableIsFoundWhereTheUserMayNotEnterADirectoryAboveIt) {
    // Only root can hand files to another user and start the program as that user.
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    serve_download();
    publish("1.0.83", Json::array({asset("linux", "x64")}));
    // Only the home directory changes hands. The directory holding the program does not, which is
    // why creating the staged file there is denied.
    ASSERT_TRUE(give_tree(env.home(), THE_USER, THE_USER));
    env.run_as(RunAs{THE_USER, THE_USER, {}});
    RunResult r = update();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "writing " + program.string() + ".new: Permission denied (os error 13)")
        << r.err;
    EXPECT_TRUE(untouched());
}

// The new binary is staged under the executable's whole name with ".new"
// after it: for "tool.v1" that is "tool.v1.new", never "tool.new", which
// is a file of the user's with nothing to do with the update.
TEST_F(SelfUpdate, AnExecutableWithADottedNameIsStagedUnderItsWholeName) {
    serve_download();
    publish("1.0.83", Json::array({asset("linux", "x64")}));
    // Replacing the extension of "tool.v1" would give "tool.new", so this name separates appending
    // from replacing. From here on program names no file, and the checks use tool instead.
    const fs::path tool = dir.path() / "tool.v1";
    fs::rename(program, tool);
    write_file_atomic(dir.path() / "tool.new", "the user's own\n");

    RunResult r = env.run_program(tool.string(), {"self-update", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(tool) == NEW_BUILD) << "the executable was not replaced";
    EXPECT_EQ(read_file(dir.path() / "tool.new"), "the user's own\n");
    EXPECT_FALSE(fs::exists(dir.path() / "tool.v1.new"));
}

TEST_F(SelfUpdate, AFailedWriteLeavesTheExecutableAlone) {
    serve_download();
    publish("1.0.83", Json::array({asset("linux", "x64")}));
    fs::path staged = dir.path() / "orik-wiki.new";
    // A directory at the staged name makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    fs::create_directory(staged);
    RunResult r = update();
    EXPECT_EQ(r.status, 1);
    std::string error = r.err_json()["data"]["error"];
    // rfind with position 0 tests for a prefix; the system's reason after it is left open.
    EXPECT_EQ(error.rfind("writing " + staged.string() + ": ", 0), 0u) << error;
    // untouched() cannot be used here, as the directory made above occupies the staged name.
    EXPECT_TRUE(same_file());
}

// Another user who may rename entries beside the executable's directory
// renames it aside the moment the new binary is being written there, and
// lays a directory of theirs at its name: the new binary still replaces the
// executable in the directory the run started from, and nothing is written
// into theirs. A large binary keeps the write going while they act.
TEST_F(SelfUpdate, TheDirectoryRenamedWhileTheBinaryIsWrittenIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    TempDir shared;
    // Full permissions without the sticky bit let any user rename entries here, including a
    // directory they do not own.
    fs::permissions(shared.path(), fs::perms::all);
    const fs::path bin = shared / "bin";
    const fs::path moved = shared / "bin.moved";
    fs::create_directory(bin);
    fs::copy_file(binary_path(), bin / "orik-wiki");
    // Adds 2 << 20 = 2,097,152 filler characters. NEW_BUILD ends in a newline, so the "#" starts a
    // line and the filler is a shell comment.
    const std::string new_build = NEW_BUILD + "#" + std::string(2 << 20, 'x') + "\n";
    registry.on("GET", DOWNLOAD, Reply::text(200, new_build, "application/octet-stream"));
    publish("1.0.83", Json::array({asset("linux", "x64")}));

    // Set up before the fork: the child makes system calls only.
    const std::string watched = bin.string(), aside = moved.string(), theirs = (bin / "orik-wiki").string();
    // Carries one byte from the child to say its watch is in place. Close-on-exec keeps both ends
    // out of any program started later.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // Each failing step returns its own code from 1 to 6, so the exit code asserted below tells
    // which step went wrong.
    ChildRun swapper([&] {
        if (!become_other_user()) return 1;
        ::alarm(60);
        int events = ::inotify_init1(IN_CLOEXEC);
        // The watch must exist before the byte is written; otherwise the update could create its
        // staged file unseen and the child would wait until its alarm.
        if (events < 0 || ::inotify_add_watch(events, watched.c_str(), IN_CREATE) < 0) return 2;
        if (::write(ready[1], "r", 1) != 1) return 3;
        alignas(inotify_event) char buffer[4096];
        // Blocks until something is created in the watched directory, which is the moment the
        // update opens its staged file.
        if (::read(events, buffer, sizeof buffer) <= 0) return 4;
        // An open directory or file follows the rename, whereas a path looked up again would now
        // lead into the new directory.
        if (::rename(watched.c_str(), aside.c_str()) != 0 || ::mkdir(watched.c_str(), 0755) != 0) return 5;
        // O_EXCL insists that the name is still free, so the step fails if the update has already
        // put a file in the new directory.
        int laid = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return laid >= 0 && ::write(laid, "theirs", 6) == 6 ? 0 : 6;
    });
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0
    // instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the watcher did not start";
    ::close(ready[0]);
    RunResult r = env.run_program((bin / "orik-wiki").string(), {"self-update", "--json"});
    ChildOutcome swapped = swapper.wait();
    // Checked before the results, because without a completed swap they would prove nothing.
    ASSERT_EQ(swapped.exit_code, 0) << swapped.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(moved / "orik-wiki") == new_build) << "the executable was not replaced";
    // The exact listing also shows that no staged file remains beside the replaced executable.
    EXPECT_EQ(names_in(moved), std::vector<std::string>{"orik-wiki"});
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"orik-wiki"});
    EXPECT_EQ(slurp(bin / "orik-wiki"), "theirs");
}

}  // namespace
}  // namespace orik::test
