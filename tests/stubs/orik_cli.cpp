// A stand-in for the workspace application's command-line program, placed
// first on PATH by the log-in tests. Everything it does is steered by its
// environment:
//   ORIK_CLI_STUB_LOG           file that gets one JSON array of the arguments per call
//   ORIK_CLI_STUB_TABS          what `pellion workspace tabs` prints
//   ORIK_CLI_STUB_FAIL          the call that fails: tabs, navigate, open-or-refresh or set-proxy
//   ORIK_CLI_STUB_STDERR        written to standard error by the failing call
//   ORIK_CLI_STUB_STDERR_BYTES  that many more bytes of standard error (a chatty failure)
//   ORIK_CLI_STUB_EXIT          its exit status, or "signal" to die by SIGKILL
// Argument lists of any other shape exit with 64, so an order mistake shows.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string env_or(const char* name, const std::string& fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// The call's name, or "" for a shape the real program would not be given.
std::string call_name(const std::vector<std::string>& a) {
    auto is = [&](std::vector<std::string> expected) {
        if (a.size() != expected.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!expected[i].empty() && a[i] != expected[i]) return false;
        return true;
    };
    // An empty word matches any value.
    if (is({"pellion", "workspace", "tabs"})) return "tabs";
    if (is({"pellion", "webview", "navigate", "--name", "", ""})) return "navigate";
    if (is({"pellion", "webview", "open-or-refresh", "--name", "", "--url", "", "--panel-id", ""}))
        return "open-or-refresh";
    if (is({"pellion", "webview", "set-proxy", "false", "--name", ""})) return "set-proxy";
    return "";
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::string log = env_or("ORIK_CLI_STUB_LOG"); !log.empty()) {
        std::ofstream(log, std::ios::app) << nlohmann::json(args).dump(-1, ' ', false,
                                                                        nlohmann::json::error_handler_t::replace)
                                          << "\n";
    }
    std::string call = call_name(args);
    if (call.empty()) {
        write_all(2, "stub: unexpected args\n");
        return 64;
    }
    if (call == env_or("ORIK_CLI_STUB_FAIL")) {
        write_all(2, env_or("ORIK_CLI_STUB_STDERR"));
        write_all(2, std::string(std::strtoul(env_or("ORIK_CLI_STUB_STDERR_BYTES", "0").c_str(), nullptr, 10), 'x'));
        std::string status = env_or("ORIK_CLI_STUB_EXIT", "1");
        if (status == "signal") ::raise(SIGKILL);
        return std::atoi(status.c_str());
    }
    if (call == "tabs") write_all(1, env_or("ORIK_CLI_STUB_TABS", R"({"tabs":[]})"));
    return 0;
}
