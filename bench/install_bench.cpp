// Times `orik-wiki pkg install` of N generated packages served by a local
// fake registry: from an empty prefix (cold), then again from the warm prefix
// (no-op), beside the floor: the three tar runs an install makes per package
// (name listing, verbose listing, extraction), run bare in a loop over the
// same cached tarballs. The ratios say how much the install costs beyond them,
// by elapsed and by processor time. Several binaries ("before=<path>
// after=<path>") take turns over the same packages, each with its own floor
// measured right after its cold run, so that a changing machine load falls on
// all of them alike; over several rounds (ORIK_BENCH_ROUNDS) the first to
// run moves on by one each round, and a summary gives each binary's ratios
// to its floor and, round by round, to the first binary. The no-op figure
// is the median of three runs (one when it takes more than ten seconds). A
// second table times the verbs over the same N packages, in the first
// round: `pkg ci` into an empty and a warm prefix, `pkg update` with nothing
// new, `pkg outdated`, `pkg audit` and one `pkg uninstall` of all N
// (ORIK_BENCH_VERBS=0 leaves it out). A third table times `pkg uninstall` of
// larger counts alone, over a prefix made from one real install whose state
// entry and module directory are copied N times, each package depending on
// the next so that the run without --force checks dependents.
//
//   bench_install "[label=]<orik-wiki binary> ..." [N...]      (default N: 50 500 5000)
//   ORIK_BENCH_ROUNDS=3                   rounds of the cold runs (default 1)
//   ORIK_BENCH_UNINSTALL="1000 10000"     the uninstall table's counts (default; "" leaves it out)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/process.hpp"
#include "support/fake_registry.hpp"
#include "support/package_fixture.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"
#include "support/written_file.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orik;
using namespace orik::test;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time, user and system, of the child processes waited for so far
// (the install and the tar runs it waited for, or the floor's tar runs; not
// the registry serving them from this process). On a loaded machine it
// changes far less than the elapsed time. The floor's figure leaves out the
// starting of its tar runs, which this process does itself, while the
// install's includes its own: that ratio reads a little high.
double children_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

// The last run_cli child's processor time (user and system, with the
// processes it waited for) and peak RSS in KiB, from wait4; the pages of this
// process it was forked from count in the peak until its exec.
double last_cpu_ms = 0;
long last_peak_kib = 0;

// Runs `orik-wiki <args> --json` with a clean environment of its own; returns
// the exit status.
int run_cli(const std::string& binary, const fs::path& home, const fs::path& prefix, const std::string& registry,
            std::vector<std::string> args) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin",
                                        "ORIKPKG_PREFIX=" + prefix.string(), "ORIK_RAVU_REGISTRY=" + registry,
                                        "ORIK_RAVU_NO_TELEMETRY=1", "XDG_CONFIG_HOME=" + (home / ".config").string()};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), binary);
        args.push_back("--json");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    last_peak_kib = usage.ru_maxrss;
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    last_cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_install(const std::string& binary, const fs::path& home, const fs::path& prefix, const std::string& registry) {
    return run_cli(binary, home, prefix, registry, {"pkg", "install", "bench/p0000"});
}

// Milliseconds of one run; a failing run ends the benchmark unless it may fail.
double timed(const char* what, const std::string& binary, const fs::path& home, const fs::path& prefix,
             const std::string& registry, const std::vector<std::string>& args, bool may_fail = false) {
    auto start = Clock::now();
    int status = run_cli(binary, home, prefix, registry, args);
    double ms = ms_since(start);
    if (status != 0 && !may_fail) {
        std::fprintf(stderr, "%s failed (exit %d)\n", what, status);
        std::exit(1);
    }
    return ms;
}

bool gnu_tar() {
    ProcessOptions options;
    options.capture_stdout = options.capture_stderr = options.null_stdin = true;
    return run_process({"tar", "--version"}, options).out.find("GNU tar") != std::string::npos;
}

// The install's own tar runs, with its arguments, over the tarballs it cached.
Timing tar_floor(const fs::path& prefix, int n) {
    static const bool gnu = gnu_tar();
    TempDir scratch;
    ProcessOptions listing;
    listing.capture_stdout = listing.capture_stderr = listing.null_stdin = true;
    ProcessOptions verbose = listing;
    verbose.env = {{"LC_ALL", "C"}};
    auto start = Clock::now();
    double cpu_start = children_cpu_ms();
    for (int i = 0; i < n; ++i) {
        std::string tarball = (prefix / ".cache" / fmt::format("bench__p{:04}-1.0.0.tgz", i)).string();
        fs::path out = scratch / fmt::format("p{:04}", i);
        fs::create_directory(out);
        bool ok = run_process({"tar", "tzf", tarball}, listing).success();
        ok &= run_process({"tar", "--numeric-owner", "-tzvf", tarball}, verbose).success();
        std::vector<std::string> extract{"tar", "xzf", tarball, "-C", out.string(), "--no-same-owner",
                                         "--no-same-permissions"};
        if (gnu) extract.push_back("--warning=no-unknown-keyword");
        ok &= run_process(extract).success();
        if (!ok) {
            std::fprintf(stderr, "tar failed on %s\n", tarball.c_str());
            std::exit(1);
        }
    }
    return {ms_since(start), children_cpu_ms() - cpu_start};
}

struct Binary {
    std::string label;
    std::string path;
};

struct VerbRow {
    int n;
    std::string label;
    std::vector<double> ms;  // ci, warm ci, update, outdated, audit, uninstall
};
std::vector<VerbRow> verb_rows;

// One binary's cold install of N packages in one round, beside its floor.
struct ColdRun {
    std::string label;
    Timing cold;
    Timing floor;
};

// The binaries' cold runs, round by round, for one N.
struct Rounds {
    int n = 0;
    std::vector<std::vector<ColdRun>> rounds;  // each in the binaries' order
};
std::vector<Rounds> all_rounds;

void bench(const std::vector<Binary>& binaries, int n, int rounds, bool verbs) {
    FakeRegistry registry;
    PackageFixture pkgs(registry);
    pkgs.serve_key();
    Json resolved = Json::array();
    for (int i = 0; i < n; ++i) {
        TestPackage p;
        p.owner = "bench";
        p.slug = fmt::format("p{:04}", i);
        p.files = {{"README.md", fmt::format("# package {}\n", i)},
                   {"package.json", fmt::format(R"({{"slug":"p{:04}","version":"1.0.0"}})", i)},
                   {"lib/index.js", fmt::format("module.exports = {};\n", i)},
                   {"lib/util.js", std::string(2048, 'x') + "\n"}};
        resolved.push_back(pkgs.publish(p));
    }
    pkgs.resolve_with(resolved);

    registry.on("GET", "/api/packages/check", Reply::json(200, {{"updates", Json::array()}}));
    registry.on_prefix("GET", "/api/packages/bench/", [](const RecordedRequest&) {
        return Reply::json(200, {{"versions", {{{"version", "1.0.0"}, {"deprecated", false}}}}});
    });

    Rounds found{n, {}};
    for (int round = 0; round < rounds; ++round) {
        std::vector<ColdRun> runs(binaries.size());
        // Each round starts with the next binary, so that none always runs
        // first (on a cold disk cache) or last.
        for (std::size_t k = 0; k < binaries.size(); ++k) {
            std::size_t at = (k + static_cast<std::size_t>(round)) % binaries.size();
            const Binary& bin = binaries[at];
            const std::string& binary = bin.path;
            TempDir home;
            fs::path prefix = home / "prefix";
            auto start = Clock::now();
            double cpu_start = children_cpu_ms();
            int cold_status = run_install(binary, home.path(), prefix, registry.url());
            Timing cold{ms_since(start), children_cpu_ms() - cpu_start};
            Timing floor = tar_floor(prefix, n);
            runs[at] = {bin.label, cold, floor};
            // A no-op of more than ten seconds is not repeated: its median
            // would not say more than the one run.
            std::vector<double> noop;
            for (int i = 0; i < 3 && (noop.empty() || noop.back() < 10'000); ++i) {
                start = Clock::now();
                int warm_status = run_install(binary, home.path(), prefix, registry.url());
                noop.push_back(ms_since(start));
                if (cold_status != 0 || warm_status != 0) {
                    std::fprintf(stderr, "%s: install failed (exit %d, %d)\n", bin.label.c_str(), cold_status,
                                 warm_status);
                    std::exit(1);
                }
            }
            std::sort(noop.begin(), noop.end());
            double warm = noop[noop.size() / 2];
            std::printf("%6d %5d %-7s %9.1f %7.2f %7.2f  %9.1f %7.2f %7.2f %6.3f %6.3f  %8.1f %7.3f %7.4f\n", n,
                        round + 1, bin.label.c_str(), floor.wall, floor.wall / n, floor.cpu / n, cold.wall,
                        cold.wall / n, cold.cpu / n, cold.wall / floor.wall, cold.cpu / floor.cpu, warm, warm / n,
                        warm / floor.wall);
            std::fflush(stdout);
            if (!verbs || round != 0) continue;

            // The verbs over the same packages; the replayed prefix starts with the lock file alone.
            fs::path replay = home / "replay";
            fs::create_directories(replay);
            fs::copy_file(prefix / ".lock.json", replay / ".lock.json");
            std::vector<std::string> uninstall_all = {"pkg", "uninstall", "--force"};
            for (int i = 0; i < n; ++i) uninstall_all.push_back(fmt::format("bench/p{:04}", i));
            verb_rows.push_back({n,
                                 bin.label,
                                 {timed("ci", binary, home.path(), replay, registry.url(), {"pkg", "ci"}),
                                  timed("ci (warm)", binary, home.path(), replay, registry.url(), {"pkg", "ci"}),
                                  timed("update", binary, home.path(), prefix, registry.url(), {"pkg", "update"}),
                                  // Past a few hundred packages the one query outgrows the local
                                  // server's URI limit (414); the time still counts the round trip.
                                  timed("outdated", binary, home.path(), prefix, registry.url(),
                                        {"pkg", "outdated"}, true),
                                  timed("audit", binary, home.path(), prefix, registry.url(), {"pkg", "audit"}),
                                  timed("uninstall", binary, home.path(), replay, registry.url(), uninstall_all)}});
        }
        found.rounds.push_back(std::move(runs));
    }
    all_rounds.push_back(std::move(found));
}

// "median (min-max)" of the values.
std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    double median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return fmt::format("{:.3f} ({:.3f}-{:.3f})", median, values.front(), values.back());
}

// Per N and binary over the rounds: the cold run's ratio to its floor, by
// elapsed and by processor time, and beside the first binary the ratio of
// the two cold runs of each round (both measured minutes apart at most).
void print_summary(const std::vector<Binary>& binaries) {
    std::printf("\n%6s %-7s %6s  %-22s %-22s  %-22s %-22s\n", "N", "binary", "rounds", "cold/floor",
                "cpu/floor", "cold/first", "cpu/first");
    for (const Rounds& r : all_rounds) {
        for (std::size_t b = 0; b < binaries.size(); ++b) {
            std::vector<double> wall, cpu, wall_first, cpu_first;
            for (const std::vector<ColdRun>& round : r.rounds) {
                const ColdRun& run = round[b];
                wall.push_back(run.cold.wall / run.floor.wall);
                cpu.push_back(run.cold.cpu / run.floor.cpu);
                wall_first.push_back(run.cold.wall / round[0].cold.wall);
                cpu_first.push_back(run.cold.cpu / round[0].cold.cpu);
            }
            std::printf("%6d %-7s %6zu  %-22s %-22s  %-22s %-22s\n", r.n, binaries[b].label.c_str(),
                        r.rounds.size(), spread(wall).c_str(), spread(cpu).c_str(),
                        b == 0 ? "" : spread(wall_first).c_str(), b == 0 ? "" : spread(cpu_first).c_str());
        }
    }
}

// A prefix of n installed packages bench/u00000.. made from the one real
// install in `seed`: each copy of its state entry depends on the next package.
void replicate(const fs::path& seed, const fs::path& prefix, int n) {
    Json state = parse_or_discarded(read_file(seed / ".installed.json"));
    Json entry = state.at("bench/p0000");
    fs::create_directories(prefix / "bench");
    Json out = Json::object();
    for (int i = 0; i < n; ++i) {
        std::string slug = fmt::format("u{:05}", i);
        fs::copy(seed / "bench" / "p0000", prefix / "bench" / slug, fs::copy_options::recursive);
        Json copy = entry;
        copy["slug"] = slug;
        copy["dependencies"] = Json::object();
        if (i + 1 < n) copy["dependencies"][fmt::format("bench/u{:05}", i + 1)] = "^1.0.0";
        out["bench/" + slug] = std::move(copy);
    }
    write_file_atomic(prefix / ".installed.json", out.dump(2));
}

void bench_uninstall(const std::vector<Binary>& binaries, const std::vector<int>& counts) {
    FakeRegistry registry;
    PackageFixture pkgs(registry);
    pkgs.serve_key();
    TestPackage p;
    p.owner = "bench";
    p.slug = "p0000";
    p.files = {{"README.md", "# package\n"},
               {"package.json", R"({"slug":"p0000","version":"1.0.0"})"},
               {"lib/index.js", "module.exports = {};\n"}};
    pkgs.resolve_with(Json::array({pkgs.publish(p)}));
    TempDir home;
    fs::path seed = home / "seed";
    if (run_install(binaries.front().path, home.path(), seed, registry.url()) != 0) {
        std::fprintf(stderr, "installing the seed package failed\n");
        std::exit(1);
    }
    // Processor time beside the elapsed: on a loaded machine it is the steadier figure.
    std::printf("\n%6s %-8s %20s %8s %9s %20s %8s %9s\n", "N", "binary", "uninstall ms (/pkg)", "cpu/pkg",
                "peak MiB", "--force ms (/pkg)", "cpu/pkg", "peak MiB");
    for (int n : counts) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(fmt::format("bench/u{:05}", i));
        for (const Binary& bin : binaries) {
            std::printf("%6d %-8s", n, bin.label.c_str());
            for (bool force : {false, true}) {
                fs::path prefix = home / "uninstall";
                fs::remove_all(prefix);
                replicate(seed, prefix, n);
                std::vector<std::string> args = {"pkg", "uninstall"};
                if (force) args.push_back("--force");
                args.insert(args.end(), names.begin(), names.end());
                double ms = timed("uninstall", bin.path, home.path(), prefix, registry.url(), args);
                if (parse_or_discarded(read_file(prefix / ".installed.json")) != Json::object()) {
                    std::fprintf(stderr, "uninstall left packages behind\n");
                    std::exit(1);
                }
                std::printf(" %11.1f (%6.3f) %8.3f %9.1f", ms, ms / n, last_cpu_ms / n, last_peak_kib / 1024.0);
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!word.empty()) words.push_back(std::move(word));
    }
    return words;
}

// "label=path" words; a bare path is labelled by its place.
std::vector<Binary> parse_binaries(const std::string& text) {
    std::vector<Binary> binaries;
    for (const std::string& word : split_words(text)) {
        std::size_t eq = word.find('=');
        Binary b{eq == std::string::npos ? fmt::format("bin{}", binaries.size() + 1) : word.substr(0, eq),
                 eq == std::string::npos ? word : word.substr(eq + 1)};
        if (!fs::exists(b.path)) {
            std::fprintf(stderr, "no binary at %s\n", b.path.c_str());
            std::exit(2);
        }
        b.path = fs::absolute(b.path).string();
        binaries.push_back(std::move(b));
    }
    return binaries;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_install \"[label=]<orik-wiki binary> ...\" [N...]\n");
        return 2;
    }
    std::vector<Binary> binaries = parse_binaries(argv[1]);
    if (binaries.empty()) {
        std::fprintf(stderr, "no binary given\n");
        return 2;
    }
    const char* verbs_env = std::getenv("ORIK_BENCH_VERBS");
    bool verbs = !verbs_env || std::string(verbs_env) != "0";
    const char* rounds_env = std::getenv("ORIK_BENCH_ROUNDS");
    int rounds = rounds_env ? std::atoi(rounds_env) : 1;
    if (rounds <= 0) {
        std::fprintf(stderr, "ORIK_BENCH_ROUNDS takes a positive whole number\n");
        return 2;
    }
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {50, 500, 5000};
    // Per package: elapsed ms and processor ms; the cold run's ratios to the
    // floor by each; the no-op's elapsed time.
    std::printf("%6s %5s %-7s %9s %7s %7s  %9s %7s %7s %6s %6s  %8s %7s %7s\n", "N", "round", "binary", "floor ms",
                "/pkg", "cpu/pkg", "cold ms", "/pkg", "cpu/pkg", "/floor", "cpu", "no-op ms", "/pkg", "/floor");
    for (int n : counts) {
        if (n <= 0) {
            std::fprintf(stderr, "N must be a positive whole number\n");
            return 2;
        }
        bench(binaries, n, rounds, verbs);
    }
    if (rounds > 1 || binaries.size() > 1) print_summary(binaries);
    if (verbs) {
        std::printf("\n%6s %-8s %16s %16s %16s %16s %16s %16s\n", "N", "binary", "ci ms (/pkg)", "warm ci", "update",
                "outdated", "audit", "uninstall all");
        for (const VerbRow& row : verb_rows) {
            std::printf("%6d %-8s", row.n, row.label.c_str());
            for (double ms : row.ms) std::printf(" %9.1f (%5.2f)", ms, ms / row.n);
            std::printf("\n");
        }
    }
    const char* uninstall_env = std::getenv("ORIK_BENCH_UNINSTALL");
    std::vector<int> uninstall_counts;
    for (const std::string& word : split_words(uninstall_env ? uninstall_env : "1000 10000")) {
        int n = std::atoi(word.c_str());
        if (n <= 0) {
            std::fprintf(stderr, "ORIK_BENCH_UNINSTALL takes positive whole numbers\n");
            return 2;
        }
        uninstall_counts.push_back(n);
    }
    if (!uninstall_counts.empty()) bench_uninstall(binaries, uninstall_counts);
}
