// The `repo download` end-to-end fixture: a working directory and a
// temporary directory of the run's own, and a small archive the fake
// registry serves for team/site once a test asks it to.
#pragma once

#include <optional>
#include <string>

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

}  // namespace orik::test
