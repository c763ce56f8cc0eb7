/*
 * Points a command under test at a stub program by setting environment variables in the caller's
 * CliEnv, then reads the log of calls from the object's own temporary directory.
 */
#include "support/workspace_cli_stub.hpp"

#include <cstdlib>
#include <fstream>

#include "util/json.hpp"

namespace orik::test {

WorkspaceCliStub::WorkspaceCliStub(CliEnv& env, const std::string& tabs) : env_(env) {
    // The stub's directory holds nothing else, so it hides no other program.
    const char* path = std::getenv("PATH");
    // With PATH unset, the fallback keeps the usual system programs reachable behind the stub.
    env_.set("PATH", std::string(ORIK_CLI_STUB_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
    env_.set("ORIK_CLI_STUB_LOG", (dir_ / "calls.log").string());
    env_.set("ORIK_CLI_STUB_TABS", tabs);
}

void WorkspaceCliStub::fail(const std::string& call, const std::string& stderr_text, const std::string& status,
                            std::size_t extra_stderr_bytes) {
    env_.set("ORIK_CLI_STUB_FAIL", call);
    env_.set("ORIK_CLI_STUB_STDERR", stderr_text);
    env_.set("ORIK_CLI_STUB_EXIT", status);
    env_.set("ORIK_CLI_STUB_STDERR_BYTES", std::to_string(extra_stderr_bytes));
}

// With no log written yet, the stream fails to open, the loop ends at once and the result is
// empty.
std::vector<std::vector<std::string>> WorkspaceCliStub::calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_ / "calls.log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line).get<std::vector<std::string>>());
    return out;
}

}  // namespace orik::test
