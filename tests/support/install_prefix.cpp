/*
 * Points runs at a prefix through ORIKPKG_PREFIX, and writes or parses the state file there
 * directly, so that a test can set up or inspect installs without running a verb.
 */
#include "support/install_prefix.hpp"

#include "access/fs.hpp"
#include "support/written_file.hpp"

namespace orik::test {

namespace fs = std::filesystem;

namespace {

fs::path state_file(const fs::path& prefix) { return prefix / ".installed.json"; }

}  // namespace

fs::path use_install_prefix(CliEnv& env, fs::path dir) {
    env.set("ORIKPKG_PREFIX", dir.string());
    return dir;
}

fs::path use_install_prefix(CliEnv& env) { return use_install_prefix(env, env.home() / "modules"); }

void write_installed_state(const fs::path& prefix, const Json& state) {
    fs::create_directories(prefix);
    write_file_atomic(state_file(prefix), state.dump(2));
}

Json installed_state(const fs::path& prefix) {
    std::optional<std::string> text = try_read_file(state_file(prefix));
    // Without a file the result is a null Json, not an empty object.
    return text ? Json::parse(*text) : Json();
}

}  // namespace orik::test
