// repo download --extract: the archive's links judged together in the tree
// as placement leaves it, the user's own entries included, each on its own.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "support/read_file.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace orik::test {
namespace {
namespace fs = std::filesystem;

class RepoExtractLinks : public RegistryTest {
protected:
    TempDir work;
    TempDir tmp;
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        env.set("TMPDIR", tmp.path().string());
    }
    RunResult extract(const std::string& archive, const std::string& target) {
        registry.on("GET", "/api/pages/team/site/archive", Reply::text(200, archive, "application/zip"));
        return env.run({"repo", "download", "team/site", "--extract", target, "--json"});
    }
};

// A link whose way passes a name another link of the archive takes, and then
// a link of the user's that leads out, is refused whichever of the two is
// placed first; the other stays, and nothing of the user's is touched.
TEST_F(RepoExtractLinks, ALinkLeadingOutThroughAnotherOfTheArchiveIsLeftOut) {
    work.write("outside/secret.txt", "secret");
    struct Case {
        std::string out;   // the link that would lead out
        std::string self;  // the link to "." it would pass
    };
    for (const Case& c : {Case{"a", "b"}, Case{"b", "a"}}) {
        SCOPED_TRACE(c.out);
        const fs::path x = work.path() / "in" / c.out;
        fs::create_directories(x);
        fs::create_directory_symlink("../../outside", x / "docs");
        RunResult r = extract(zip_archive({zip_link(c.out, c.self + "/docs/secret.txt"), zip_link(c.self, ".")}),
                              "in/" + c.out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: skipping archive entry \"" + c.out + "\": its target climbs out\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(r.out_json()["data"].contains("extracted_to")) << r.out;
        EXPECT_EQ(names_in(x), (std::vector<std::string>{c.self, "docs"}));
        EXPECT_EQ(fs::read_symlink(x / c.self), ".");
        EXPECT_EQ(fs::read_symlink(x / "docs"), "../../outside");
        EXPECT_EQ(names_in(work.path() / "outside"), std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(read_file(work.path() / "outside/secret.txt"), "secret");
        fs::remove(work.path() / "site.zip");
    }
}

const std::string kPastMissing = "its target goes on past a name where nothing stands";
const std::string kClimbsOut = "its target climbs out";

// The links below `x` that, followed, end at something outside it.
std::vector<std::string> links_leading_out(const fs::path& x) {
    const fs::path inside = fs::canonical(x);
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(x)) {
        if (!e.is_symlink()) continue;
        std::error_code dangling;
        fs::path end = fs::canonical(e.path(), dangling);
        if (dangling) continue;
        auto [stop, rest] = std::mismatch(inside.begin(), inside.end(), end.begin(), end.end());
        if (stop != inside.end()) out.push_back(e.path().lexically_relative(x).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A run's refusals, each named with its reason on standard error and all of
// them in the hint; a run with none extracts the whole archive.
void expect_skipped(const RunResult& r, const std::vector<std::pair<std::string, std::string>>& skipped) {
    ASSERT_EQ(r.status, 0) << r.err;
    Json out = r.out_json();
    EXPECT_EQ(out["data"].contains("extracted_to"), skipped.empty()) << r.out;
    Json named = Json::array();
    for (const auto& [path, why] : skipped) {
        EXPECT_NE(r.err.find("warning: skipping archive entry \"" + path + "\": " + why + "\n"), std::string::npos)
            << r.err;
        named.push_back(path);
    }
    Json hinted = Json::array();
    for (const Json& h : out["hints"])
        if (h["code"] == "ENTRIES_SKIPPED") hinted = h["data"]["skipped"];
    EXPECT_EQ(hinted, named) << r.out;
}

// A link whose way goes on past a name where nothing stands is refused:
// a later archive may put a link at that name, judged on its own, that takes
// the earlier way through the user's link out. A link that ends at a missing
// name is placed; what a later archive puts there is judged itself.
TEST_F(RepoExtractLinks, LaterArchivesCannotTakeEarlierLinksOut) {
    work.write("outside/secret.txt", "secret");
    struct Run {
        std::vector<ZipMember> archive;
        std::vector<std::pair<std::string, std::string>> skipped;
    };
    struct Case {
        const char* what;
        std::vector<Run> runs;
        std::vector<std::string> left;  // the names in x at the end
    };
    const std::vector<Case> cases = {
        {"the name passed taken by the next archive",
         {{{zip_link("a", "b/docs/secret.txt")}, {{"a", kPastMissing}}}, {{zip_link("b", ".")}, {}}},
         {"b", "docs"}},
        {"the name passed taken in two steps",
         {{{zip_link("a", "b/docs/secret.txt")}, {{"a", kPastMissing}}},
          {{zip_link("b", "c")}, {}},
          {{zip_link("c", ".")}, {}}},
         {"b", "c", "docs"}},
        {"an end taken by a link that passes a missing name",
         {{{zip_link("a", "b")}, {}},
          {{zip_link("b", "c/docs/secret.txt")}, {{"b", kPastMissing}}},
          {{zip_link("c", ".")}, {}}},
         {"a", "c", "docs"}},
        {"an end taken by a link that leads out, then by a directory",
         {{{zip_link("a", "b")}, {}},
          {{zip_link("b", "docs/secret.txt")}, {{"b", kClimbsOut}}},
          {{{"b/f.txt", "f"}}, {}}},
         {"a", "b", "docs"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path x = work.path() / fmt::format("in{}", i) / "x";
        fs::create_directories(x);
        fs::create_directory_symlink("../../outside", x / "docs");
        for (std::size_t run = 0; run < c.runs.size(); ++run) {
            SCOPED_TRACE(run);
            expect_skipped(extract(zip_archive(c.runs[run].archive), x.lexically_relative(work.path()).string()),
                           c.runs[run].skipped);
            fs::remove(work.path() / "site.zip");
        }
        EXPECT_EQ(names_in(x), c.left);
        EXPECT_EQ(links_leading_out(x), std::vector<std::string>{"docs"});
        EXPECT_EQ(names_in(work.path() / "outside"), std::vector<std::string>{"secret.txt"});
    }
}

// A way through a name the archive lacks is judged where the archive goes:
// through the user's entries it may stay inside; where nothing stands, it is
// refused on its own, and the rest of the archive is placed.
TEST_F(RepoExtractLinks, WaysThroughTheUsersEntriesAreJudgedThere) {
    struct Case {
        const char* what;
        std::vector<std::string> user_dirs;
        std::vector<std::pair<std::string, std::string>> user_links;
        std::vector<ZipMember> archive;
        std::vector<std::pair<std::string, std::string>> skipped;
    };
    std::vector<Case> cases = {
        {"through the user's link", {"s/deep"}, {{"u", "s/deep"}},
         {{"f.txt", "f"}, zip_link("a", "u/../../f.txt")}, {}},
        {"through a name nobody has", {}, {}, {{"f.txt", "f"}, zip_link("a", "u/../../f.txt")},
         {{"a", kPastMissing}}},
        {"through many of the user's directories", {}, {}, {}, {}},
    };
    for (int i = 0; i < 300; ++i) {
        cases.back().user_dirs.push_back(fmt::format("big/e{}", i));
        cases.back().archive.push_back(zip_link(fmt::format("l{}", i), fmt::format("big/e{}/../../big", i)));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path x = work.path() / fmt::format("x{}", i);
        fs::create_directories(x);
        for (const std::string& d : c.user_dirs) fs::create_directories(x / d);
        for (const auto& [path, target] : c.user_links) fs::create_symlink(target, x / path);
        expect_skipped(extract(zip_archive(c.archive), x.filename().string()), c.skipped);
        fs::remove(work.path() / "site.zip");
        for (const ZipMember& m : c.archive) {
            auto named = [&m](const auto& skipped) { return skipped.first == m.name; };
            if (m.mode != 0120777) {
                EXPECT_EQ(read_file(x / m.name), m.data) << m.name;
            } else if (std::any_of(c.skipped.begin(), c.skipped.end(), named)) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(x / m.name))) << m.name;
            } else {
                EXPECT_EQ(fs::read_symlink(x / m.name), m.data) << m.name;
            }
        }
        EXPECT_EQ(links_leading_out(x), std::vector<std::string>{});
    }
    EXPECT_EQ(read_file(work.path() / "x0/a"), "f");
}

// However much all of them walk together, sound links are each judged on
// their own: each of these walks 2,001 parts, all of them more than a million.
TEST_F(RepoExtractLinks, ManySoundLinksAreAllPlaced) {
    std::string padding;
    for (int i = 0; i < 2000; ++i) padding += "./";
    std::vector<ZipMember> members = {{"t", "t"}};
    for (int i = 0; i < 520; ++i) members.push_back(zip_link(fmt::format("l{}", i), padding + "t", true));
    RunResult r = extract(zip_archive(members), "x");
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_TRUE(r.out_json()["data"].contains("extracted_to")) << r.out;
    EXPECT_EQ(names_in(work.path() / "x").size(), 521u);
    EXPECT_EQ(read_file(work.path() / "x/l519"), "t");
}

}  // namespace
}  // namespace orik::test
