// Each command that reads a registry body, run against a local registry
// whose body never ends (chunked, no length announced): prints exit status,
// elapsed time, peak RSS and the error each run stopped with, and exits 1
// when a run did not stop with exit 1 within 10 s or peaked at 300 MB or more.
//
// Answers held in memory meet their real 256 MiB cap. Files written as they
// arrive would meet theirs only after 16 GiB of disk, so the bench lowers
// that one to 1 GiB (memory does not depend on it); tarballs keep their 1 GiB.
//
//   bench_endless_body <orik-wiki binary>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_registry.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using orik::Json;
using orik::test::Reply;

namespace {

constexpr long kLimitKib = 300 * 1000 * 1000 / 1024;  // 300 MB
constexpr auto kTimeLimit = std::chrono::seconds(10);

struct Run {
    int status = 0;
    double seconds = 0;
    long peak_kib = 0;
    std::string error;
};

Run run(const std::string& bin, const std::vector<std::string>& args, const fs::path& home, const std::string& registry) {
    fs::path err = home / "stderr";
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "ORIK_RAVU_REGISTRY=" + registry, "ORIK_RAVU_NO_TELEMETRY=1",
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(), "TMPDIR=" + home.string(),
                                    "ORIKPKG_PREFIX=" + (home / "prefix").string(),
                                    "ORIK_RAVU_TEST_BODY_CAP=" + std::to_string(1ULL << 30)};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {bin};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    // A run that has not stopped by itself within the limit never would: it
    // is stopped and reported with its peak so far.
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() - start > kTimeLimit) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(10000);
    }
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_kib = usage.ru_maxrss;
    Json e = orik::parse_or_discarded(orik::test::read_file(err));
    r.error = e.is_object() && e.contains("data") && e["data"].contains("error") ? e["data"]["error"].get<std::string>()
                                                                                   : orik::test::read_file(err);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_endless_body <orik-wiki binary>\n");
        return 2;
    }
    std::string bin = fs::absolute(argv[1]).string();
    orik::test::FakeRegistry registry;
    registry.on("GET", "/endless", Reply::endless_body());
    registry.on("GET", "/api/pages/acme/list/files", Reply::endless_body());
    registry.on("GET", "/api/pages/acme/site/files", Reply::json(200, {{"files", {{{"name", "big.bin"}}}}}));
    registry.on("GET", "/api/pages/acme/site/files/big.bin", Reply::endless_body());
    registry.on("GET", "/api/pages/acme/site/archive", Reply::endless_body());
    registry.on("GET", "/api/packages/acme/tool/1.0/assets",
                Reply::json(200, {{"assets", {{{"filename", "tool.bin"}, {"download_url", "/endless"}}}}}));
    registry.on("GET", "/api/packages/acme/tool/manifest",
                Reply::json(200, {{"owner", "acme"}, {"version", "1.0.0"}, {"integrity", "sha256-x"}}));
    registry.on("GET", "/api/packages/acme/tool/1.0.0/tarball", Reply::endless_body());

    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"repo clone, endless listing (JSON, held)", {"repo", "clone", "acme/list", "--json"}},
        {"repo show, endless file (held)", {"repo", "show", "acme/site", "big.bin", "--json"}},
        {"repo clone, endless file (streamed)", {"repo", "clone", "acme/site", "--json"}},
        {"repo download, endless archive (streamed)", {"repo", "download", "acme/site", "--json"}},
        {"release download, endless asset (streamed)", {"release", "download", "acme/tool", "1.0", "--json"}},
        {"release verify, endless asset (hashed)", {"release", "verify", "acme/tool", "1.0", "--json"}},
        {"pkg verify, endless tarball (hashed)", {"pkg", "verify", "acme/tool", "--json"}},
    };
    std::printf("%-46s %6s %9s %14s  %s\n", "command", "exit", "seconds", "peak RSS (MB)", "error");
    bool good = true;
    for (const Case& c : cases) {
        orik::test::TempDir home;
        Run r = run(bin, c.args, home.path(), registry.url());
        bool ok = r.status == 1 && r.peak_kib < kLimitKib;
        good = good && ok;
        std::printf("%-46s %6d %9.2f %14.1f  %s%s\n", c.what, r.status, r.seconds, r.peak_kib * 1024.0 / 1e6,
                    r.error.c_str(), ok ? "" : "  <- PROBLEM");
    }
    return good ? 0 : 1;
}
