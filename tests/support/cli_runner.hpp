#pragma once
// Runs the real orik-wiki binary with a private HOME and configuration
// directory and a cleaned environment.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace orik::test {

struct RunResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;

    Json out_json() const;
    Json err_json() const;
};

class CliEnv {
public:
    CliEnv();

    // Environment of the child; ORIK_*, ORIKPKG_* and DO_NOT_TRACK are cleared,
    // the usage report is off unless a test unsets ORIK_RAVU_NO_TELEMETRY.
    void set(const std::string& name, const std::string& value) { env_[name] = value; }
    void unset(const std::string& name) { env_.erase(name); }
    // Points the client at a registry (ORIK_RAVU_REGISTRY).
    void use_registry(const std::string& url) { set("ORIK_RAVU_REGISTRY", url); }

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path config_path() const;
    void write_config(const std::string& text) const;
    std::string read_config() const;

    // Working directory of the child (default: the temporary home).
    void set_cwd(std::filesystem::path dir) { cwd_ = std::move(dir); }

    RunResult run(const std::vector<std::string>& args, const std::string& stdin_data = "") const;
    // Runs another program (a copy of the binary, say) in the same environment.
    RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_data = "") const;

private:
    TempDir home_;
    std::map<std::string, std::string> env_;
    std::optional<std::filesystem::path> cwd_;
};

// The built orik-wiki binary.
std::string binary_path();

}  // namespace orik::test
