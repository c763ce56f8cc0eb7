// repo clone and pull: the listing walk, the files written, and registry
// paths that try to leave the target.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/child_process.hpp"
#include "support/endless_listings.hpp"
#include "support/live_run.hpp"
#include "support/long_names.hpp"
#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/served_repo.hpp"
#include "support/temp_dir.hpp"
#include "util/utf8.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& p) { return read_file(p); }

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> targets(const FakeRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& r : registry.requests()) out.push_back(r.target);
    return out;
}

class RepoClone : public RegistryTest {
protected:
    TempDir work;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
    }
};

TEST_F(RepoClone, WalksDepthFirstAndWritesEveryListedFile) {
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([
        {"name": "a.md", "type": "file"},
        {"name": "src", "type": "tree"},
        {"name": "lib", "type": "dir"},
        {"name": "Big", "type": "Directory"},
        {"name": null, "path": "skipped.md"},
        {"path": "only-path.md"},
        {"name": ""},
        "junk"
    ])");
    repo.listings["lib"] = Json::parse(R"([{"name": "guide.md"}])");
    repo.listings["src"] = Json::parse(R"([
        {"name": "main.c", "path": "src/main.c"},
        {"name": "gone.c", "path": "src/gone.c"},
        {"name": "deep", "path": "src/deep", "type": "directory"}
    ])");
    repo.listings["src/deep"] = Json::array();
    repo.files = {{"a.md", "A"}, {"Big", "B"}, {"only-path.md", "P"}, {"lib/guide.md", "G"}, {"src/main.c", "int x;"}};
    repo.serve(registry, "alice/site");

    RunResult r = env.run({"repo", "clone", "alice/site", "--ref", "feat/x", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"], (Json{{"cloned", "alice/site"}, {"dir", "site"}, {"files", 5}}));
    EXPECT_FALSE(out.contains("hints"));
    const std::string q = "ref=feat%2Fx";
    EXPECT_EQ(targets(registry), (std::vector<std::string>{
                                     "/api/pages/alice/site/files?" + q,
                                     "/api/pages/alice/site/files/a.md?" + q,
                                     "/api/pages/alice/site/files/Big?" + q,
                                     "/api/pages/alice/site/files/only-path.md?" + q,
                                     "/api/pages/alice/site/files?path=lib&" + q,
                                     "/api/pages/alice/site/files/lib/guide.md?" + q,
                                     "/api/pages/alice/site/files?path=src&" + q,
                                     "/api/pages/alice/site/files/src/main.c?" + q,
                                     "/api/pages/alice/site/files/src/gone.c?" + q,
                                     "/api/pages/alice/site/files?path=src%2Fdeep&" + q,
                                 }));
    fs::path site = work.path() / "site";
    for (const auto& [path, bytes] : repo.files) EXPECT_EQ(read(site / path), bytes) << path;
    EXPECT_FALSE(fs::exists(site / "src/gone.c"));
    EXPECT_FALSE(fs::exists(site / "src/deep"));
    EXPECT_FALSE(fs::exists(site / "skipped.md"));
}

TEST_F(RepoClone, AnEmptyRepositoryCreatesTheTargetAndSuggestsAFirstPush) {
    for (const Json& listing : {Json{{"files", Json::array()}}, Json{{"files", "none"}}, Json::array()}) {
        registry.on("GET", "/api/pages/bare/files", Reply::json(200, listing));
        RunResult r = env.run({"repo", "clone", "bare", "--dir", "deep/new", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        Json out = r.out_json();
        EXPECT_EQ(out["data"], (Json{{"cloned", "bare"}, {"dir", "deep/new"}, {"files", 0}}));
        ASSERT_EQ(out["hints"].size(), 1u);
        EXPECT_EQ(out["hints"][0]["code"], "NEXT_STEP");
        EXPECT_TRUE(fs::is_directory(work.path() / "deep/new"));
    }
}

TEST_F(RepoClone, ARefusedListingEndsTheCloneAndKeepsWhatWasWritten) {
    registry.on("GET", "/api/pages/team/site/files", Reply::json(404, {{"error", "no such page"}}));
    RunResult r = env.run({"repo", "clone", "team/site", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "listing team/site files returned HTTP 404");
    EXPECT_EQ(targets(registry), std::vector<std::string>{"/api/pages/team/site/files"});

    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "a.md"}, {"name": "locked", "type": "dir"}])");
    repo.files = {{"a.md", "A"}};
    repo.serve(registry, "alice/site");
    r = env.run({"repo", "clone", "alice/site", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_json()["data"]["error"], "listing alice/site files returned HTTP 404");
    EXPECT_EQ(read(work.path() / "site/a.md"), "A");
}

TEST_F(RepoClone, PullRefreshesListedFilesAndLeavesTheRestAlone) {
    fs::path sentinel = work.path() / "outside.txt";
    write(sentinel, "outside");
    write(work.path() / "keep.txt", "mine");
    write(work.path() / "a.md", "old");
    ::chmod((work.path() / "a.md").c_str(), 0640);
    fs::create_symlink(sentinel, work.path() / "link.md");

    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "a.md"}, {"name": "link.md"}, {"name": "docs", "type": "dir"}])");
    repo.listings["docs"] = Json::parse(R"([{"name": "my notes.md"}])");
    repo.files = {{"a.md", "new"}, {"link.md", "replaced"}, {"docs/my notes.md", "notes"}};
    repo.serve(registry, "alice/site");

    RunResult r = env.run({"repo", "pull", "alice/site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"], (Json{{"cloned", "alice/site"}, {"dir", "."}, {"files", 3}}));
    EXPECT_EQ(registry.requests()[0].target, "/api/pages/alice/site/files");
    EXPECT_EQ(registry.requests_to("GET", "/api/pages/alice/site/files/docs/my%20notes.md")[0].target,
              "/api/pages/alice/site/files/docs/my%20notes.md");
    EXPECT_EQ(read(work.path() / "keep.txt"), "mine");
    EXPECT_EQ(read(work.path() / "a.md"), "new");
    struct stat st{};
    ASSERT_EQ(::stat((work.path() / "a.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The link itself is replaced; what it pointed at is not written through.
    EXPECT_FALSE(fs::is_symlink(work.path() / "link.md"));
    EXPECT_EQ(read(work.path() / "link.md"), "replaced");
    EXPECT_EQ(read(sentinel), "outside");
    EXPECT_EQ(read(work.path() / "docs/my notes.md"), "notes");
    // No temporary file is left beside the written ones.
    EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{"a.md", "docs", "keep.txt", "link.md", "outside.txt"}));
}

TEST_F(RepoClone, RegistryPathsThatLeaveTheTargetAreSkippedWithAWarning) {
    fs::create_directories(work.path() / "sentinel");
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([
        {"name": "x", "path": "../sentinel/x"},
        {"name": "y", "path": "a/../../sentinel/y"},
        {"name": "abs", "path": "/abs.md"},
        {"name": "nul", "path": "docs/a\u0000.md"},
        {"name": "empty", "path": ""},
        {"name": "dots", "path": "./."},
        {"name": "up", "path": "..", "type": "dir"},
        {"name": "up2", "path": "../sentinel", "type": "tree"},
        {"name": "csi", "path": "../\u009b31mred"},
        {"name": "ok", "path": "./docs//./ok.md"}
    ])");
    // The longest name a file system takes still gets written.
    const std::string longest(255, 'n');
    repo.listings[""].push_back({{"name", longest}});
    repo.files = {{"docs/ok.md", "fine"}, {longest, "long"}};
    repo.serve(registry, "alice/site");

    RunResult r = env.run({"repo", "clone", "alice/site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_json()["data"]["files"], 2);
    EXPECT_EQ(read(work.path() / "site" / longest), "long");
    for (const char* shown : {R"("../sentinel/x")", R"("a/../../sentinel/y")", R"("/abs.md")", R"("docs/a\u0000.md")",
                              R"("")", R"("./.")", R"("..")", R"("../sentinel")", R"("../\x9b31mred")"})
        EXPECT_NE(r.err.find(std::string("warning: skipping repository entry ") + shown + ": "), std::string::npos)
            << shown << "\n" << r.err;
    EXPECT_TRUE(fs::is_empty(work.path() / "sentinel"));
    EXPECT_EQ(read(work.path() / "site/docs/ok.md"), "fine");
    EXPECT_EQ(targets(registry), (std::vector<std::string>{"/api/pages/alice/site/files",
                                                           "/api/pages/alice/site/files/docs/ok.md",
                                                           "/api/pages/alice/site/files/" + longest}));
}

TEST_F(RepoClone, ListingsThatNameThemselvesOrNeverEndStillFinish) {
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "loop", "type": "dir"}, {"path": "", "type": "dir"}])");
    repo.listings["loop"] = Json::parse(R"([{"path": "loop", "type": "dir"}, {"path": "./loop/", "type": "dir"}])");
    repo.serve(registry, "alice/site");
    RunResult r = env.run({"repo", "clone", "alice/site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(registry.requests().size(), 2u);

    // Every directory holds one deeper directory, without end.
    std::string name(200, 'd');
    registry.on("GET", "/api/pages/deep/site/files",
                [name](const RecordedRequest&) { return Reply::json(200, {{"files", {{{"name", name}, {"type", "dir"}}}}}); });
    r = env.run({"repo", "clone", "deep/site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("it is too long"), std::string::npos) << r.err;
}

// A directory link inside the target, laid there by anyone (an archive the
// registry sent earlier, say), is never written through, and the file behind
// it is not even requested.
TEST_F(RepoClone, DirectoryLinksInTheTargetAreNeverWrittenThrough) {
    fs::create_directories(work.path() / "outside");
    fs::create_directories(work.path() / "copy/docs");
    fs::create_symlink(work.path() / "outside", work.path() / "copy/cfg");
    fs::create_symlink("../../outside", work.path() / "copy/docs/up");
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "cfg", "type": "dir"}, {"name": "docs", "type": "dir"},
                                        {"name": "a.md"}])");
    repo.listings["cfg"] = Json::parse(R"([{"name": "authorized_keys"}, {"name": "deeper", "type": "dir"}])");
    repo.listings["cfg/deeper"] = Json::parse(R"([{"name": "x"}])");
    repo.listings["docs"] = Json::parse(R"([{"name": "up/x/y.md"}, {"name": "fine.md"}])");
    repo.files = {{"cfg/authorized_keys", "ssh-ed25519 AAAA"}, {"cfg/deeper/x", "x"}, {"docs/up/x/y.md", "y"},
                  {"docs/fine.md", "fine"}, {"a.md", "A"}};
    repo.serve(registry, "alice/site");

    for (const char* verb : {"clone", "pull"}) {
        registry.clear_requests();
        RunResult r = env.run({"repo", verb, "alice/site", "--dir", "copy", "--json"});
        ASSERT_EQ(r.status, 0) << verb << r.err;
        EXPECT_EQ(r.out_json()["data"]["files"], 2) << verb;
        for (const char* warning : {R"("cfg/authorized_keys": cfg is a link)", R"("cfg/deeper/x": cfg is a link)",
                                    R"("docs/up/x/y.md": docs/up is a link)"})
            EXPECT_NE(r.err.find(std::string("warning: skipping repository entry ") + warning), std::string::npos)
                << verb << "\n" << r.err;
        EXPECT_TRUE(fs::is_empty(work.path() / "outside")) << verb;
        EXPECT_EQ(registry.requests_to("GET", "/api/pages/alice/site/files/cfg/authorized_keys").size(), 0u);
        EXPECT_EQ(read(work.path() / "copy/docs/fine.md"), "fine");
        EXPECT_EQ(read(work.path() / "copy/a.md"), "A");
    }
}

TEST_F(RepoClone, ADirectoryWhoseOnlyFileIsMissingIsNotCreated) {
    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "gone/deep/file.md"}])");
    repo.serve(registry, "alice/site");
    RunResult r = env.run({"repo", "clone", "alice/site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(work.path() / "site"));
}

// Listings that keep naming new directories end with an error at the depth
// or count limit rather than walking on for as long as the registry answers.
TEST_F(RepoClone, EndlessNewDirectoriesStopTheWalkWithAnError) {
    registry.on("GET", "/api/pages/deep/site/files", [](const RecordedRequest& req) {
        std::string dir = req.param("path").value_or("");
        return Reply::json(200, {{"files", {{{"path", dir.empty() ? "d" : dir + "/d"}, {"type", "dir"}}}}});
    });
    RunResult r = env.run({"repo", "clone", "deep/site", "--json"});
    EXPECT_EQ(r.status, 1);
    std::string deepest = "d";
    for (int i = 1; i < 65; ++i) deepest += "/d";
    EXPECT_EQ(r.err_json()["data"]["error"],
              "repository directory \"" + deepest + "\" is more than 64 levels deep");
    EXPECT_EQ(registry.requests().size(), 65u);

    // New directories a few at a time would stay shallow and never end; the
    // count stops them, here all named by the first listing.
    Json wide = Json::array();
    for (int i = 0; i <= 100000; ++i) wide.push_back({{"name", "d" + std::to_string(i)}, {"type", "dir"}});
    registry.on("GET", "/api/pages/wide/site/files", Reply::json(200, {{"files", wide}}));
    r = env.run({"repo", "clone", "wide/site", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "the repository lists more than 100000 directories");
}

// Listings that skip every entry they name, each path past what a file
// system takes: the first skipped entries are named, their paths cut at a
// character's start, and the rest counted in one line, whether the walk
// ends or stops at its depth limit.
TEST_F(RepoClone, SkippedEntriesAreNamedUpToABoundThenCounted) {
    const std::vector<std::string> names = longest_names();
    // Beside each directory's own deeper one, five entries of 17 long names;
    // the parent's path moves where a cut by bytes falls.
    auto served = std::make_shared<std::set<std::string>>();
    auto listing = [names, served](const std::string& dir, std::size_t levels) {
        std::size_t depth = dir.empty() ? 0 : static_cast<std::size_t>(std::count(dir.begin(), dir.end(), '/')) + 1;
        Json files = Json::array();
        for (std::size_t i = 0; i < 5; ++i) {
            std::string path = dir;
            for (int part = 0; part < 17; ++part) path += (path.empty() ? "" : "/") + names[(depth * 5 + i) % names.size()];
            served->insert(path);
            files.push_back({{"path", path}});
        }
        if (depth < levels) files.push_back({{"path", dir.empty() ? "d" : dir + "/d"}, {"type", "dir"}});
        return files;
    };
    struct Case {
        const char* what;
        std::size_t levels;
        int status;
        std::string counted;
    };
    const std::vector<Case> cases = {
        {"the walk ends", 10, 0, "warning: 35 more repository entries were skipped\n"},
        {"the walk stops at the depth limit", 1000, 1, "warning: 305 more repository entries were skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t levels = c.levels;
        registry.on("GET", "/api/pages/alice/site/files", [listing, levels](const RecordedRequest& req) {
            return Reply::json(200, {{"files", listing(req.param("path").value_or(""), levels)}});
        });
        RunResult r = env.run({"repo", "clone", "alice/site", "--dir", c.what});
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 4000);
        const std::string prefix = "warning: skipping repository entry ";
        std::size_t named = 0, after_named = 0;
        for (std::size_t at = r.err.find(prefix); at != std::string::npos; at = r.err.find(prefix, at + 1)) {
            ++named;
            after_named = r.err.find('\n', at) + 1;
            const std::string line = r.err.substr(at, after_named - 1 - at);
            auto cut = line.find("... (");
            ASSERT_NE(cut, std::string::npos) << line;
            const std::string shown = Json::parse(line.substr(prefix.size(), cut - prefix.size())).get<std::string>();
            const std::size_t bytes = std::stoul(line.substr(cut + 5));
            EXPECT_EQ(line.substr(cut), fmt::format("... ({} bytes): it is too long", bytes));
            EXPECT_TRUE(utf8_valid(shown)) << line;
            EXPECT_GT(shown.size(), 196u) << line;
            EXPECT_LE(shown.size(), 200u) << line;
            EXPECT_TRUE(std::any_of(served->begin(), served->end(), [&](const std::string& path) {
                return path.size() == bytes && path.starts_with(shown);
            })) << line;
        }
        EXPECT_EQ(named, 20u);
        // Right after the last one named, whatever follows.
        EXPECT_EQ(r.err.substr(after_named, c.counted.size()), c.counted);
    }
}

// The largest peak RSS, in KiB, of the processes this one has waited for.
long children_peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Endless listings of long paths stop the walk at its limits too, and it
// stays small on its way there: held at full length, these paths took it
// past 600 MB.
TEST_F(RepoClone, EndlessLongPathsKeepTheWalkSmall) {
    struct Case {
        EndlessListing shape;
        int status;
        std::string said;  // the error, or the end of standard error
    };
    // Names no file system takes are skipped: the walk ends after the first
    // listing, having held none of them.
    std::vector<Case> cases = {{EndlessListing::long_names, 0, "warning: 980 more repository entries were skipped\n"}};
#ifndef ORIK_SANITIZE
    // Only its peak tells this one from the count's own test, and the peak
    // is not told under the sanitizers.
    cases.push_back({EndlessListing::below_deep_directory, 1, "the repository lists more than 100000 directories"});
#endif
    for (const Case& c : cases) {
        const EndlessListing shape = c.shape;
        auto listed = std::make_shared<int>(0);
        registry.on("GET", "/api/pages/alice/site/files", [shape, listed](const RecordedRequest& req) {
            Json files = endless_listing(shape, req.param("path").value_or(""), (*listed)++);
            return Reply::json(200, {{"files", std::move(files)}});
        });
        [[maybe_unused]] long before = children_peak_kib();
        RunResult r = env.run({"repo", "clone", "alice/site", "--json"});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_TRUE(r.err.ends_with(c.said)) << r.err.substr(r.err.size() - std::min<std::size_t>(r.err.size(), 300));
        } else {
            EXPECT_EQ(r.err_json()["data"]["error"], c.said);
        }
#ifndef ORIK_SANITIZE
        // The peak can be told only while every child so far and this
        // process, which a child starts as a copy of, stayed below the line.
        constexpr long line_kib = 300 << 10;
        rusage own{};
        ::getrusage(RUSAGE_SELF, &own);
        if (before < line_kib && own.ru_maxrss < line_kib / 2) {
            EXPECT_LT(children_peak_kib(), line_kib) << c.said;
        }
#endif
    }
}

// A file body that never ends stops at the cap, and nothing of it stays.
TEST_F(RepoClone, AFileThatNeverEndsStopsAtTheCapAndLeavesNoPart) {
    env.set("ORIK_RAVU_TEST_BODY_CAP", "65536");
    registry.on("GET", "/api/pages/alice/site/files",
                Reply::json(200, {{"files", {{{"name", "a.md"}}, {{"path", "docs/big.bin"}}}}}));
    registry.on("GET", "/api/pages/alice/site/files/a.md", Reply::text(200, "A"));
    registry.on("GET", "/api/pages/alice/site/files/docs/big.bin", Reply::endless_body());
    RunResult r = env.run({"repo", "clone", "alice/site", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"], "reading bytes from " + registry.url() +
                                                 "/api/pages/alice/site/files/docs/big.bin: the answer passed the 64 "
                                                 "KiB cap for downloaded files");
    fs::path site = work.path() / "site";
    EXPECT_EQ(read(site / "a.md"), "A");
    EXPECT_FALSE(fs::exists(site / "docs")) << "nothing of the endless file stays, nor its directory";
}

// Names of 2-, 3- and 4-byte characters up to the 255 bytes a name may have
// are written by clone and written again by pull.
TEST_F(RepoClone, TheLongestNamesOfAnyCharactersAreWritten) {
    const std::vector<std::string> names = longest_names();
    ServedRepo repo;
    repo.listings[""] = Json::array({{{"name", "docs"}, {"type", "dir"}}});
    repo.listings["docs"] = Json::array();
    for (const std::string& name : names) {
        repo.listings["docs"].push_back({{"name", name}});
        repo.files["docs/" + name] = name.substr(0, 3);
    }
    repo.serve(registry, "alice/site");
    for (const char* verb : {"clone", "pull"}) {
        RunResult r = env.run({"repo", verb, "alice/site", "--dir", "site", "--json"});
        ASSERT_EQ(r.status, 0) << verb << r.err;
        EXPECT_EQ(r.out_json()["data"]["files"], names.size()) << verb;
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names_in(work.path() / "site/docs"), sorted) << verb << ": every file, and no temporary left";
        for (const std::string& name : names) EXPECT_EQ(read(work.path() / "site/docs" / name), name.substr(0, 3));
    }
}

// A clone killed while a file arrives leaves that file's temporary copy; the
// next pull that writes the file removes it. The name is one whose copy
// carries only its start.
TEST_F(RepoClone, APullRemovesTheCopyAKilledCloneLeft) {
    const std::string name = longest_names()[1];
    registry.on("GET", "/api/pages/alice/site/files", Reply::json(200, {{"files", {{{"name", name}}}}}));
    std::string file = "/api/pages/alice/site/files/";
    for (std::size_t i = 0; i < name.size(); i += 2) file += "%C3%A9";  // é, as the request spells it
    registry.on("GET", file, Reply::endless_body());
    RunningCli clone = env.start({"repo", "clone", "alice/site", "--json"});
    fs::path site = work.path() / "site";
    std::optional<std::string> copy;
    for (int tries = 0; !copy && tries < 60000; ++tries) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(site, ec))
            if (e.path().filename().string().find(".tmp-") != std::string::npos && e.file_size(ec) > 0)
                copy = e.path().filename().string();
        if (!copy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    clone.kill(SIGKILL);
    EXPECT_EQ(clone.wait().status, 128 + SIGKILL);
    ASSERT_TRUE(copy) << "the clone never began the file";
    ASSERT_EQ(names_in(site), std::vector<std::string>{*copy});

    registry.on("GET", file, Reply::text(200, "whole"));
    RunResult r = env.run({"repo", "pull", "alice/site", "--dir", "site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(site), std::vector<std::string>{name});
    EXPECT_EQ(read(site / name), "whole");
}

// Only the copies of the name written, and only those whose writer has
// ended, go; nothing else of the user's is touched.
TEST_F(RepoClone, APullRemovesOnlyTheWrittenNamesCopiesOfEndedWriters) {
    const int ended = ended_process_id();
    fs::path site = work.path() / "site";
    fs::create_directories(site / "docs");
    write(work.path() / "sentinel", "theirs");
    struct Case {
        std::string name;  // below the target
        bool removed;
    };
    const std::vector<Case> cases = {
        {fmt::format(".a.md.tmp-{}-0000000000000000", ended), true},
        {fmt::format("docs/.b.md.tmp-{}-7777777777777777", ended), true},
        // A writer still running, holding it, may yet rename its copy.
        {fmt::format(".a.md.tmp-{}-1111111111111111", ended), false},
        // Copies of other names, written or not.
        {fmt::format(".a.md.bak.tmp-{}-0000000000000000", ended), false},
        {fmt::format(".b.md.tmp-{}-0000000000000000", ended), false},
        {fmt::format("docs/.a.md.tmp-{}-0000000000000000", ended), false},
        // Names that only look like a copy.
        {fmt::format(".a.md.tmp-{}-xxxxxxxxxxxxxxxx", ended), false},
        {fmt::format("a.md.tmp-{}-0000000000000000", ended), false},
        {fmt::format(".a.md.tmp-0{}-1111111111111111", ended), false},
        {fmt::format(".a.md.tmp-{}-0", ended), false},
        {fmt::format(".a.md.tmp-{}-0123456789ABCDEF", ended), false},
    };
    for (const Case& c : cases) write(site / c.name, "half");
    UniqueFd live = hold_as_a_live_run(site / fmt::format(".a.md.tmp-{}-1111111111111111", ended));
    // A link and a directory, even named exactly as a copy of the name.
    const std::string link = fmt::format(".a.md.tmp-{}-2222222222222222", ended);
    const std::string dir = fmt::format(".a.md.tmp-{}-3333333333333333", ended);
    fs::create_symlink(work.path() / "sentinel", site / link);
    fs::create_directory(site / dir);

    ServedRepo repo;
    repo.listings[""] = Json::parse(R"([{"name": "a.md"}, {"name": "docs", "type": "dir"}])");
    repo.listings["docs"] = Json::parse(R"([{"name": "b.md"}])");
    repo.files = {{"a.md", "A"}, {"docs/b.md", "B"}};
    repo.serve(registry, "alice/site");
    RunResult r = env.run({"repo", "pull", "alice/site", "--dir", "site", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) EXPECT_EQ(fs::exists(site / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(site / link));
    EXPECT_EQ(read(work.path() / "sentinel"), "theirs");
    EXPECT_TRUE(fs::is_directory(site / dir));
    EXPECT_EQ(read(site / "a.md"), "A");
    EXPECT_EQ(read(site / "docs/b.md"), "B");
}

TEST_F(RepoClone, ATargetThatIsAFileFailsBeforeAnyRequest) {
    write(work.path() / "taken", "x");
    RunResult r = env.run({"repo", "clone", "alice/site", "--dir", "taken/sub", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err_json()["data"]["error"].get<std::string>().rfind("creating taken/sub: ", 0), 0u) << r.err;
    EXPECT_TRUE(registry.requests().empty());
}

}  // namespace
}  // namespace orik::test
