#pragma once
// Puts the stand-in workspace program first on the PATH of a CliEnv and
// reads back the calls it received.
#include <string>
#include <vector>

#include "support/cli_runner.hpp"
#include "support/temp_dir.hpp"

namespace orik::test {

class WorkspaceCliStub {
public:
    // `tabs`: what the tab listing prints.
    WorkspaceCliStub(CliEnv& env, const std::string& tabs);

    // Makes one call fail: its name (tabs, navigate, open-or-refresh,
    // set-proxy), its standard error and its exit status (or "signal").
    void fail(const std::string& call, const std::string& stderr_text, const std::string& status = "1",
              std::size_t extra_stderr_bytes = 0);

    // The argument lists received, in order.
    std::vector<std::vector<std::string>> calls() const;

private:
    CliEnv& env_;
    TempDir dir_;
};

}  // namespace orik::test
