/*
 * Sets up the fake registry's answers for one release and runs the client on them. A test passes
 * bytes to serve(), puts the returned path into asset(), gives the assets to list() and then calls
 * run(). The base fixture fails a test that leaves one of these routes unrequested.
 */
#include "support/release_assets.hpp"

#include "core/integrity.hpp"

namespace orik::test {

// Cuts seven characters, the length of "sha256" and one separator, to leave bare hex.
std::string ReleaseAssetsTest::hex_of(const std::string& bytes) {
    return core::integrity::sha256_bytes(bytes).substr(7);
}

Json ReleaseAssetsTest::asset(const std::string& name, const std::string& url, const Json& sha256) {
    Json a = {{"filename", name}, {"platform", "linux"}, {"arch", "x64"}, {"download_url", url}};
    if (!sha256.is_null()) a["sha256"] = sha256;
    return a;
}

void ReleaseAssetsTest::SetUp() {
    // The base step points env at the registry, which run() relies on.
    RegistryTest::SetUp();
    env.set_cwd(env.home());
}

std::string ReleaseAssetsTest::serve(const std::string& path, const std::string& bytes) {
    registry.on("GET", path, Reply::text(200, bytes, "application/octet-stream"));
    return path;
}

void ReleaseAssetsTest::list(const Json& assets, const Json& extra) {
    Json body = {{"assets", assets}};
    body.update(extra);
    registry.on("GET", LIST, Reply::json(200, body));
}

RunResult ReleaseAssetsTest::run(const std::string& verb, std::vector<std::string> extra) {
    std::vector<std::string> args = {"release", verb, "acme/tool", "1.0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--json");
    return env.run(args);
}

}  // namespace orik::test
