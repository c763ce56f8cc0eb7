// Times the uploads against local fakes, with the binary's peak RSS (from
// wait4, the child's own maximum) beside the size of what it sends:
// `page attach` of 1, 10 and 25 MiB through the multipart road, 64 and 256 MiB
// videos through presign, PUT to a storage fake and confirm, and files over
// their cap (which must be refused without being read); `release upload` of
// 64 and 512 MiB in 64 MiB files; `repo push` of 64 and 256 MiB in 1 MiB files.
//
//   bench_attach <orik-wiki binary>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/fake_registry.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orik::test::FakeRegistry;
using orik::test::RecordedRequest;
using orik::test::Reply;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// The fakes live in a process of their own: they hold every body they
// receive, and a child forked from a process that big would count its pages
// in the measured peak.
int serve(int port_pipe) {
    FakeRegistry registry;
    FakeRegistry storage;
    registry.on("POST", "/api/pages/o/p/attachments", Reply::json(201, {{"url", "/attachments/x"}}));
    registry.on("POST", "/api/pages/o/p/attachments/videos/presign",
                Reply::json(200, {{"token", "t"}, {"upload_url", storage.url() + "/put"}}));
    registry.on("POST", "/api/pages/o/p/attachments/videos/confirm", Reply::json(200, {{"url", "/attachments/v"}}));
    registry.on("POST", "/api/packages/o/p/1.0.0/assets", Reply::json(200, {{"assets", orik::Json::array()}}));
    registry.on("POST", "/api/pages/o/p/files", Reply::json(200, {{"files", 0}}));
    storage.on("PUT", "/put", Reply::empty(200));
    std::string ports = std::to_string(registry.port()) + "\n";
    if (write(port_pipe, ports.data(), ports.size()) < 0) return 1;
    close(port_pipe);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        registry.clear_requests();
        storage.clear_requests();
    }
}

void write_file(const fs::path& path, std::uint64_t bytes, bool sparse) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (sparse) {
        if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::perror("ftruncate");
    } else {
        std::string chunk(MiB, 'x');
        for (std::uint64_t left = bytes; left > 0; left -= std::min<std::uint64_t>(left, MiB))
            if (::write(fd, chunk.data(), std::min<std::uint64_t>(left, MiB)) < 0) std::perror("write");
    }
    close(fd);
}

struct Run {
    double ms = 0;
    long peak_kib = 0;
    int status = 0;
};

// Runs `<bin> <args> --json` in `home` with its output to /dev/null.
Run run_cli(const std::string& bin, const fs::path& home, const std::string& registry, std::vector<std::string> args) {
    args.insert(args.begin(), bin);
    args.push_back("--json");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (chdir(home.c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        setenv("HOME", home.c_str(), 1);
        setenv("ORIK_RAVU_REGISTRY", registry.c_str(), 1);
        setenv("ORIK_RAVU_NO_TELEMETRY", "1", 1);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_attach <orik-wiki binary>\n");
        return 2;
    }
    int ports[2];
    if (pipe(ports) != 0) return 1;
    pid_t server = fork();
    if (server == 0) {
        close(ports[0]);
        return serve(ports[1]);
    }
    close(ports[1]);
    char buffer[32] = {};
    if (read(ports[0], buffer, sizeof buffer - 1) <= 0) return 1;
    std::string registry = "http://127.0.0.1:" + std::string(buffer, strcspn(buffer, "\n"));

    struct Case {
        std::string name;
        std::uint64_t bytes;
        bool sparse;
        int expected_status;
    };
    const std::vector<Case> cases = {
        {"one.png", 1 * MiB, false, 0},      {"ten.png", 10 * MiB, false, 0},  {"big.zip", 25 * MiB, false, 0},
        {"clip.mp4", 64 * MiB, false, 0},    {"long.mp4", 256 * MiB, false, 0},
        {"over.zip", 26 * MiB, true, 1},     {"over.mp4", 300'000'000, true, 1},
    };
    orik::test::TempDir home;
    const std::string bin = argv[1];
    std::printf("%-26s %8s %6s %10s %10s %12s %8s\n", "run", "MiB", "exit", "ms", "MiB/s", "peak RSS MiB", "x data");
    auto row = [](const std::string& what, std::uint64_t bytes, const Run& run, int expected_status) {
        double mib = static_cast<double>(bytes) / MiB;
        double peak = static_cast<double>(run.peak_kib) / 1024;
        std::printf("%-26s %8.1f %6d %10.1f %10.1f %12.1f %8.2f%s\n", what.c_str(), mib, run.status, run.ms,
                    mib / (run.ms / 1000), peak, peak / mib, run.status == expected_status ? "" : "  UNEXPECTED");
        std::fflush(stdout);
    };
    for (const Case& c : cases) {
        fs::path file = home.path() / c.name;
        write_file(file, c.bytes, c.sparse);
        Run run = run_cli(bin, home.path(), registry, {"page", "attach", "o/p", c.name});
        row("page attach " + c.name, c.bytes, run, c.expected_status);
        fs::remove(file);
    }

    // Several files in one request: the assets of a release, a tree of a repository.
    struct Batch {
        std::string verb;
        int files;
        std::uint64_t file_bytes;
    };
    const std::vector<Batch> batches = {
        {"release upload", 1, 64 * MiB}, {"release upload", 8, 64 * MiB},
        {"repo push", 64, 1 * MiB},      {"repo push", 256, 1 * MiB},
    };
    for (const Batch& b : batches) {
        fs::path dir = home.path() / "batch";
        fs::create_directories(dir);
        std::vector<std::string> args = b.verb == "release upload"
                                            ? std::vector<std::string>{"release", "upload", "o/p", "1.0.0"}
                                            : std::vector<std::string>{"repo", "push", "o/p", "--files", "batch"};
        for (int i = 0; i < b.files; ++i) {
            std::string name = fmt::format("f{:03}.bin", i);
            write_file(dir / name, b.file_bytes, false);
            if (b.verb == "release upload") args.push_back("batch/" + name);
        }
        Run run = run_cli(bin, home.path(), registry, args);
        row(fmt::format("{} ({} files)", b.verb, b.files), b.files * b.file_bytes, run, 0);
        fs::remove_all(dir);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}
