// The pure rules of push and download: what a trailing token means, the
// repository path of a local path, archive names and the completeness test.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "access/unique_fd.hpp"
#include "commands/repo/verbs.hpp"
#include "support/temp_dir.hpp"

namespace orik::commands::repo {
namespace {

TEST(RepoPieces, LooksLikeRefNeedsOwnerSlashSlugWithoutDots) {
    // The shape asked for is two non-empty parts around one slash, with no dot in either.
    // docs/readme passes although it could well be a local path: the shape can't tell, so what is
    // on disk has to.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"team/site", true},  {"docs/readme", true}, {"team/site.old", false}, {"a/b/c", false},
        {"team", false},      {"/site", false},      {"team/", false},         {"./site", false},
    };
    for (const auto& [token, expected] : cases) EXPECT_EQ(looks_like_ref(token), expected) << token;
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "team/site");
    // Only tokens that name nothing on disk can be the page; an absolute
    // path has too many parts anyway, so check through the current directory.
    auto cwd = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back before the temporary
    // directory goes and later tests run. The checks between are EXPECTs because an ASSERT that
    // failed would return early and skip that.
    std::filesystem::current_path(dir.path());
    EXPECT_FALSE(looks_like_ref("team/site"));
    EXPECT_TRUE(looks_like_ref("team/other"));
    std::filesystem::current_path(cwd);
}

TEST(RepoPieces, RepositoryPathOfALocalPath) {
    // Leading "./" parts are dropped however many there are, but one further in stays. An absolute
    // path keeps its last name only, so "/" leaves nothing. A backslash turns into a slash, and
    // the byte \xff into the UTF-8 form of U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"./docs/a.md", "docs/a.md"}, {"././a.md", "a.md"},           {"docs/./a.md", "docs/./a.md"},
        {"win\\x.md", "win/x.md"},    {"/abs/deep/f.txt", "f.txt"},   {"/", ""},
        {"a\xff.md", "a\xEF\xBF\xBD.md"},
    };
    for (const auto& [local, expected] : cases) EXPECT_EQ(repository_path(local), expected) << local;
}

TEST(RepoPieces, ServerFileNames) {
    // The first filename counts, and spaces around a bare one are trimmed. A name with a slash in
    // it, or with a dot or dash in front, gives nothing, and the parameter's own name is matched
    // in lower case only.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"attachment", std::nullopt},
        {R"(attachment; filename="bundle.zip";)", "bundle.zip"},
        {"attachment; filename=  plain.zip ", "plain.zip"},
        {R"(attachment; filename="a.zip"; filename="b.zip")", "a.zip"},
        {"attachment; filename=dir/x.zip", std::nullopt},
        {"attachment; filename=..x.zip", std::nullopt},
        {"attachment; filename=.profile", std::nullopt},
        {"attachment; filename=-o.zip", std::nullopt},
        {"attachment; filename=\";\"", std::nullopt},
        {"attachment; FILENAME=x.zip", std::nullopt},
    };
    for (const auto& [disposition, expected] : cases)
        EXPECT_EQ(server_file_name(disposition), expected) << disposition.value_or("(none)");
}

TEST(RepoPieces, KeptPathReplacesTheExtension) {
    // Only the last name's extension is replaced, and a leading dot does not start one: .hidden
    // keeps its whole name, .a.b loses .b, and the dot in dir.d is left alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"site.zip", "site.zip.truncated"},   {"site", "site.zip.truncated"},
        {".hidden", ".hidden.zip.truncated"}, {".a.b", ".a.zip.truncated"},
        {"dir.d/site", "dir.d/site.zip.truncated"}, {"x/y.tar", "x/y.zip.truncated"},
    };
    for (const auto& [out, kept] : cases) EXPECT_EQ(kept_path(out), kept) << out;
}

TEST(RepoPieces, ZipLooksCompleteFindsTheEndRecordNearTheEnd) {
    const std::string sig("PK\x05\x06", 4);
    // 4 bytes of signature and 18 of zeros make 22, the shortest input accepted here; the 21-byte
    // row is one short.
    const std::string end_record = sig + std::string(18, '\0');
    auto cat = [](std::initializer_list<std::string> pieces) {
        std::string out;
        for (const std::string& p : pieces) out += p;
        return out;
    };
    test::TempDir dir;
    // The last two rows fix how far back the search goes. A signature that starts 4 + 67580 =
    // 67584 bytes before the end is found, and one at 4 + 67582 = 67586 is not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {end_record, true},                                                    // an empty archive
        {cat({"PK", std::string(19, '\0')}), false},                           // 21 bytes
        {cat({"XX", std::string(30, 'x'), sig}), false},                       // not a ZIP start
        {cat({"PK", std::string(100, 'x'), end_record}), true},
        {cat({"PK", sig, std::string(67582, 'x')}), false},                    // the window cuts the signature
        {cat({"PK", std::string(10, 'y'), sig, std::string(67580, 'x')}), true},  // just inside
    };
    auto looks_complete = [](const std::filesystem::path& path) {
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return zip_looks_complete(file.get());
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto path = dir.write("case" + std::to_string(i), cases[i].first);
        EXPECT_EQ(looks_complete(path), cases[i].second) << i;
    }
    // Neither a failed open nor a directory, which opens but can't be read as a file, counts as
    // complete.
    EXPECT_FALSE(looks_complete(dir.path() / "missing"));
    EXPECT_FALSE(looks_complete(dir.path()));
}

}  // namespace
}  // namespace orik::commands::repo
