// The `repo download` end-to-end fixtures: a working directory and a
// temporary directory of the run's own, and a small archive the fake
// registry serves for team/site once a test asks it to; and, for runs where
// another user acts on the directories a download reaches, a victim.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"

namespace orik::test {

class RepoDownloadTest : public RegistryTest {
protected:
    TempDir work;
    TempDir tmp;
    const std::string archive = zip_archive({{"README.md", "# site\n"}, {"docs/a.md", "a"}});
    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(work.path());
        env.set("TMPDIR", tmp.path().string());
    }
    void serve(Reply reply, const std::string& page = "team/site") {
        registry.on("GET", "/api/pages/" + page + "/archive", std::move(reply));
    }
    Reply archive_reply(std::optional<std::string> disposition = std::nullopt) const {
        Reply r = Reply::text(200, archive, "application/zip");
        if (disposition) r.headers.emplace_back("Content-Disposition", *disposition);
        return r;
    }
};

// Root only (the other user is played by a child that drops to it): a
// working directory others may read, holding "victim/mine.txt", a directory
// of the victim's that nothing may reach.
class RepoDownloadOtherUserTest : public RegistryTest {
protected:
    TempDir work;
    const std::filesystem::path victim = work / "victim";
    const std::string archive = zip_archive({{"README.md", "# site\n"}, {"docs/a.md", "a"}});

    void SetUp() override {
        RegistryTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
        env.set_cwd(work.path());
        namespace fs = std::filesystem;
        fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        work.write("victim/mine.txt", "mine");
    }

    // A directory the other user may lay entries in.
    const std::filesystem::path shared = work / "shared";

    // `shared`, made afresh with the permission bits `mode`, owned by `owner`.
    void make_shared(std::filesystem::perms mode = std::filesystem::perms::all, uid_t owner = 0) const {
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), owner, owner), 0);
        std::filesystem::permissions(shared, mode);
    }

    // Runs `body` as the other user; fails the test when it fails.
    static void as_other_user(const std::function<bool()>& body) {
        ChildOutcome child = run_as_other_user(body);
        ASSERT_EQ(child.exit_code, 0) << child.err;
    }
};

}  // namespace orik::test
