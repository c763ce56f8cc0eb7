#pragma once
// A package source directory for the authoring verbs, a registry to publish
// to, and stub programs placed first on the search path.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "access/process.hpp"
#include "support/fake_registry.hpp"
#include "support/registry_test.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace orik::test {

// A manifest that passes the local validation for a package without scripts,
// and the lint's blocking checks for a package that ships no component files.
inline Json valid_manifest() {
    return Json{{"slug", "tool"},
                {"version", "1.0.0"},
                {"type", "component"},
                {"confirmed_partial_component", true},
                {"description", "A tool that does useful things for people"},
                {"tags", {"tool"}},
                {"dependencies", Json::object()}};
}

class AuthorTest : public RegistryTest {
protected:
    TempDir pkg;   // the package directory, the child's working directory
    TempDir bin;   // stub programs, first on PATH
    TempDir tmp;   // the child's TMPDIR

    void SetUp() override {
        RegistryTest::SetUp();
        env.set_cwd(pkg.path());
        env.set("TMPDIR", tmp.path().string());
        const char* path = std::getenv("PATH");
        env.set("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    }

    void write_manifest(const Json& manifest) const { pkg.write("package.json", dump_pretty(manifest) + "\n"); }

    // An executable script named `name` in the stub directory.
    void stub(const std::string& name, const std::string& script) const {
        std::filesystem::path p = bin.write(name, "#!/bin/sh\n" + script);
        std::filesystem::permissions(p, std::filesystem::perms(0755));
    }

    // The members of a gzip tarball held in memory.
    std::vector<std::string> members(const std::string& bytes) const {
        std::filesystem::path file = tmp.write("inspect.tgz", bytes);
        ProcessOptions o;
        o.capture_stdout = true;
        ProcessResult r = run_process({"tar", "tzf", file.string()}, o);
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(r.out.substr(start, nl - start));
        std::filesystem::remove(file);
        return out;
    }

    // Names in the child's TMPDIR: what a run left behind.
    std::vector<std::string> temp_leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
        return names;
    }
};

inline std::vector<std::string> codes(const Json& hints) {
    std::vector<std::string> out;
    for (const Json& h : hints) out.push_back(h.at("code").get<std::string>());
    return out;
}

}  // namespace orik::test
