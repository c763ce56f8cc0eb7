// Where an archive's links lead in the tree as placement will leave it: the
// target's own entries win at every name, and each link is judged on its own
// chain, whichever were judged before it.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "access/unique_fd.hpp"
#include "core/link_judge.hpp"
#include "support/temp_dir.hpp"

namespace orik::core {
namespace {
namespace fs = std::filesystem;
using test::TempDir;

UnpackedEntry judged_dir(std::string path) { return {std::move(path), EntryKind::directory}; }
UnpackedEntry judged_link(std::string path, std::string target) {
    return {std::move(path), EntryKind::symlink, std::move(target)};
}

TEST(LinkJudge, LinksAreJudgedInTheTreeAsPlacementLeavesIt) {
    TempDir target;
    fs::create_directories(target / "real");
    fs::create_directories(target / "deep/er");
    fs::create_directory_symlink("../../..", target / "deep/er/y");
    fs::create_directories(target / "unpacked");  // where the archive was unpacked: gone at the end
    target.write("file", "x");
    target.write("taken", "x");
    fs::create_directory_symlink("real", target / "linked");
    fs::create_directory_symlink("../outside", target / "docs");
    fs::create_directories(target / "s/deep");
    fs::create_directory_symlink("s/deep", target / "u");
    fs::create_directory_symlink("gone/deep", target / "to_gone");
    fs::create_directory_symlink("/srv/shared", target / "shared");
    struct Case {
        UnpackedEntry link;
        std::optional<std::string> leads_out;
    };
    const std::vector<Case> cases = {
        {judged_link("p", "deep/er/x"), std::nullopt},
        // The target's directory takes the archive's in.
        {judged_link("real/l", "../file"), std::nullopt},
        {judged_link("linked/l", "x"), "linked is a link"},
        {judged_link("file/l", "x"), "file is not a directory"},
        {judged_link("self", "."), std::nullopt},
        // The target's links are followed like the archive's, together.
        {judged_link("up", "linked/../.."), "its target climbs out"},
        {judged_link("through", "self/linked/x"), std::nullopt},
        {judged_link("secret", "self/docs/secret.txt"), "its target climbs out"},
        {judged_link("mounted", "real/../shared/x"), "a link on its way has an absolute target"},
        // The target's file stands where the archive has a directory.
        {judged_link("via", "taken/../real"), "its target climbs back out of a name that is no directory"},
        {judged_link("in_file", "file/x"), std::nullopt},
        // Past a name where nothing stands, a link put there later would
        // decide where the way goes; a way that ends there is not refused.
        {judged_link("hidden", "unpacked/.."), "its target goes on past a name where nothing stands"},
        {judged_link("past", "nowhere/x"), "its target goes on past a name where nothing stands"},
        {judged_link("ends", "nowhere"), std::nullopt},
        {judged_link("ends_below", "real/nowhere/."), std::nullopt},
        {judged_link("past_link", "ends/x"), "its target goes on past a name where nothing stands"},
        {judged_link("past_users", "to_gone"), "its target goes on past a name where nothing stands"},
        {judged_link("round", "u/../../file"), std::nullopt},
        // A link whose name the target has already is judged all the same.
        {judged_link("docs", "real/../.."), "its target climbs out"},
        // Back in a directory of the target looked into before others.
        {judged_link("q", "deep/er/y"), "its target climbs out"},
    };
    std::vector<UnpackedEntry> archive = {judged_dir("real"), judged_dir("linked"), judged_dir("file"),
                                          judged_dir("taken")};
    for (const Case& c : cases) archive.push_back(c.link);
    UniqueFd root(::open(target.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    LinkJudge judge(archive, root.get(), "unpacked");
    for (const Case& c : cases) EXPECT_EQ(judge.leads_out(c.link.path), c.leads_out) << c.link.path;
}

// l0 -> l1 -> ... -> l44 -> l45, a directory: the first four pass more than
// 40 links on their way, the rest do not; a loop ends nowhere, and so does a
// way into it. The same in whatever order they are judged.
TEST(LinkJudge, EachLinkIsJudgedOnItsOwnChain) {
    std::vector<UnpackedEntry> archive = {judged_dir("l45"), judged_link("loop", "back/x"), judged_link("back", "loop"),
                                          judged_link("into", "l40/../back")};
    for (int i = 0; i < 45; ++i) archive.push_back(judged_link(fmt::format("l{}", i), fmt::format("l{}", i + 1)));
    std::map<std::string, std::optional<std::string>> expected;
    for (const UnpackedEntry& e : archive)
        if (e.kind == EntryKind::symlink) expected[e.path] = std::nullopt;
    for (const char* endless : {"l0", "l1", "l2", "l3", "loop", "back", "into"})
        expected[endless] = "its chain of links does not end";
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "backwards" : "forwards");
        LinkJudge judge(archive);
        std::map<std::string, std::optional<std::string>> got;
        auto judge_one = [&](const UnpackedEntry& e) {
            if (e.kind == EntryKind::symlink) got[e.path] = judge.leads_out(e.path);
        };
        if (backwards) std::for_each(archive.rbegin(), archive.rend(), judge_one);
        else std::for_each(archive.begin(), archive.end(), judge_one);
        EXPECT_EQ(got, expected);
    }
}

// Placed in the judge's order, no link stands before the links of the
// archive on its way, a link of the user's between them too: a run that
// stops part way leaves none going on past a name still to come. Every entry
// is placed once, links last, one refused for its directory too.
TEST(LinkJudge, LinksArePlacedAfterThoseOnTheirWay) {
    TempDir target;
    fs::create_directory_symlink("w", target / "ul");
    target.write("taken", "x");
    // As listed: each directory's names sorted, then what its directories hold.
    const std::vector<UnpackedEntry> archive = {
        judged_link("a", "b/sub/f"),
        judged_link("b", "d"),
        judged_link("c", "e/z/f"),
        judged_dir("d"),
        judged_dir("e"),
        judged_link("lone", "d"),
        judged_dir("taken"),
        judged_link("w", "d"),
        judged_dir("d/sub"),
        judged_link("e/z", "../ul/sub"),
        judged_link("taken/l", "x"),
        {"d/sub/f", EntryKind::file},
    };
    // Each link with one on its way.
    const std::vector<std::pair<std::string, std::string>> after = {{"a", "b"}, {"c", "e/z"}, {"e/z", "w"}};
    UniqueFd root(::open(target.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(root.get(), 0);
    LinkJudge judge(archive, root.get());
    for (const UnpackedEntry& e : archive) {
        if (e.kind != EntryKind::symlink) continue;
        std::optional<std::string> expected;
        if (e.path == "taken/l") expected = "taken is not a directory";
        EXPECT_EQ(judge.leads_out(e.path), expected) << e.path;
    }
    std::map<std::string, std::size_t> at;
    for (std::size_t i : judge.placing_order()) at.emplace(archive.at(i).path, at.size());
    ASSERT_EQ(at.size(), archive.size());
    for (const UnpackedEntry& e : archive) {
        for (const UnpackedEntry& link : archive) {
            if (e.kind != EntryKind::symlink && link.kind == EntryKind::symlink) {
                EXPECT_LT(at[e.path], at[link.path]) << e.path << " after " << link.path;
            }
        }
    }
    for (const auto& [link, on_way] : after) EXPECT_LT(at[on_way], at[link]) << link << " before " << on_way;
}

}  // namespace
}  // namespace orik::core
