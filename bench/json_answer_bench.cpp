// Peak memory and time of the commands that read a JSON answer, against
// answers of growing size in the shapes that cost most per byte, and against
// the largest real answers: `whoami` (human output) and `api` (--json) read
// each generated answer; a resolve of 10,000 packages, a listing of 10,000
// repository files and a search page go through the verbs that read them.
// Each run prints its exit status, elapsed time, peak RSS and error; a peak
// of 300 MB or more, a real answer that fails, or a run still going after the
// time limit (stopped and counted) is a problem, and the bench then exits 1.
// A run whose resident memory passes 4 GB is stopped there too. Beside each
// generated answer, the floor: curl receiving it alone, when it is installed.
//
//   bench_json_answer "[label=]<orik-wiki binary> ..."
//   ORIK_BENCH_SIZES="0.25 1 4 16 64 200"   answer sizes in MiB (the default)
//   ORIK_BENCH_SHAPES="numbers,deep" only these shapes (the default: all)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fake_registry.hpp"
#include "support/large_answers.hpp"
#include "support/read_file.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orik::Json;
using orik::test::file_listing;
using orik::test::RecordedRequest;
using orik::test::Reply;
using orik::test::search_page;

namespace {

constexpr long kLimitKib = 300 * 1000 * 1000 / 1024;      // 300 MB
constexpr long kStopKib = 4L * 1000 * 1000 * 1000 / 1024;  // 4 GB: stopped there
constexpr auto kTimeLimit = std::chrono::seconds(60);
constexpr const char* kCurl = "/usr/bin/curl";

struct Binary {
    std::string label;
    std::string path;
};

struct Run {
    int status = 0;
    double seconds = 0;
    long peak_kib = 0;
    bool stopped = false;
    std::string error;
};

long resident_kib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Runs the command and writes "<status> <peak KiB> <stopped>" to `report`.
// A child's peak counts the pages of the process it was started from until
// its exec, so each command starts from this small process, not from the
// bench with its registry and answers.
int measure(const char* report, char** command) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execv(command[0], command);
        _exit(127);
    }
    int status = 0;
    bool stopped = false;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (Clock::now() - start > kTimeLimit || resident_kib(pid) > kStopKib) {
            stopped = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(5000);
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ofstream(report) << code << ' ' << usage.ru_maxrss << ' ' << stopped << '\n';
    return 0;
}

Run run(const std::string& bin, const std::vector<std::string>& args, const fs::path& home,
        const std::string& registry) {
    fs::path err = home / "stderr";
    fs::path report = home / "report";
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "ORIK_RAVU_REGISTRY=" + registry,
                                    "ORIK_RAVU_TOKEN=bench-token",
                                    "ORIK_RAVU_NO_TELEMETRY=1",
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "TMPDIR=" + home.string(),
                                    "ORIKPKG_PREFIX=" + (home / "prefix").string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {"/proc/self/exe", "--measure", report.string(), bin};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", bin.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    waitpid(pid, nullptr, 0);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int stopped = 0;
    if (!(std::ifstream(report) >> r.status >> r.peak_kib >> stopped)) {
        std::fprintf(stderr, "no report from the run of %s\n", bin.c_str());
        std::exit(1);
    }
    r.stopped = stopped != 0;
    // The error's data comes first, then (without --json) the hint lines.
    std::string text = orik::test::read_file(err);
    Json e = orik::parse_or_discarded(text.substr(0, text.find("\n}\n") + 2));
    // With --json that is an envelope; without, its data alone.
    const Json& data = e.is_object() && e.contains("data") ? e["data"] : e;
    if (data.is_object() && data.contains("error") && data["error"].is_string())
        r.error = data["error"].get<std::string>();
    else if (data.is_object() && data.contains("http_status"))
        r.error = fmt::format("HTTP {}", data["http_status"].dump());
    else
        r.error = text.substr(0, text.find('\n'));
    // The registry's address changes from run to run; the rest of the message says what happened.
    if (auto at = r.error.find(registry); at != std::string::npos) r.error.replace(at, registry.size(), "");
    if (r.error.size() > 110) r.error = r.error.substr(0, 107) + "...";
    return r;
}

// Builds about `bytes` of text: `open`, then `item` repeated (each but the
// first after `sep`), then `close`.
std::string repeated(std::size_t bytes, const std::string& open, const std::string& sep,
                     const std::function<std::string(std::size_t)>& item, const std::string& close) {
    std::string out = open;
    out.reserve(bytes + 256);
    for (std::size_t i = 0; out.size() + close.size() < bytes; ++i) {
        if (i > 0) out += sep;
        out += item(i);
    }
    return out + close;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
    int status = 200;
};

// A resolve entry as the registry sends one (the fixture's fields, signed).
Json resolve_entry(const orik::test::TestSigningKey& key, std::size_t i) {
    std::string slug = fmt::format("p{:05}", i);
    std::string integrity = "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
    return Json{{"name", "bench/" + slug},
                {"owner", "bench"},
                {"slug", slug},
                {"version", "1.0.0"},
                {"type", "app"},
                {"tarball", "/tarballs/bench/" + slug + "-1.0.0.tgz"},
                {"integrity", integrity},
                {"signature", key.sign("bench", slug, "1.0.0", integrity)},
                {"signing_key_id", key.key_id()},
                {"needs_sudo", false},
                {"dependencies", Json::object()},
                {"dev", false},
                {"optional", false}};
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"numbers [0,0,...]", [](std::size_t n) { return repeated(n, "[", ",", [](auto) { return "0"; }, "]"); }},
        {"empty texts [\"\",...]",
         [](std::size_t n) { return repeated(n, "[", ",", [](auto) { return "\"\""; }, "]"); }},
        {"empty objects [{},...]",
         [](std::size_t n) { return repeated(n, "[", ",", [](auto) { return "{}"; }, "]"); }},
        {"members {\"k1\":{},...}",
         [](std::size_t n) {
             return repeated(n, "{", ",", [](std::size_t i) { return fmt::format("\"{:x}\":{{}}", i); }, "}");
         }},
        {"hints {\"hints\":[{},...]}",
         [](std::size_t n) { return repeated(n, "{\"hints\":[", ",", [](auto) { return "{}"; }, "]}"); }},
        {"refusal with hints of distinct codes",
         [](std::size_t n) {
             return repeated(n, "{\"code\":\"bad_request\",\"hints\":[", ",",
                             [](std::size_t i) { return fmt::format("{{\"code\":\"H{:x}\"}}", i); }, "]}");
         },
         422},
        {"deep: 127 levels, then [0,...]",
         [](std::size_t n) {
             return repeated(n, std::string(127, '['), ",", [](auto) { return "0"; }, std::string(127, ']'));
         }},
        {"one long text", [](std::size_t n) { return "{\"s\":\"" + std::string(n, 'x') + "\"}"; }},
        {"invalid UTF-8 text", [](std::size_t n) { return "{\"s\":\"" + std::string(n, '\xff') + "\"}"; }},
        {"not JSON (HTML)", [](std::size_t n) { return "<html>" + std::string(n, 'x') + "</html>"; }},
        {"records (resolve entries)",
         [](std::size_t n) {
             static const orik::test::TestSigningKey key;
             return repeated(n, "{\"resolved\":[", ",",
                             [](std::size_t i) { return orik::dump_compact(resolve_entry(key, i)); }, "]}");
         }},
    };
    return all;
}

std::vector<double> sizes_mib() {
    const char* text = std::getenv("ORIK_BENCH_SIZES");
    std::istringstream in(text ? text : "0.25 1 4 16 64 200");
    std::vector<double> out;
    for (double v = 0; in >> v;) out.push_back(v);
    return out;
}

bool shape_chosen(const std::string& name) {
    const char* text = std::getenv("ORIK_BENCH_SHAPES");
    if (!text || !*text) return true;
    std::string chosen = text;
    std::istringstream in(chosen);
    for (std::string word; std::getline(in, word, ',');)
        if (!word.empty() && name.rfind(word, 0) == 0) return true;
    return false;
}

bool good = true;

void print_row(const std::string& what, const std::string& label, const Run& r, bool must_succeed) {
    bool problem = r.stopped || r.peak_kib >= kLimitKib || (must_succeed && r.status != 0);
    good = good && !problem;
    std::string peak = r.stopped ? fmt::format(">{:.0f}", r.peak_kib * 1024.0 / 1e6)
                                 : fmt::format("{:.1f}", r.peak_kib * 1024.0 / 1e6);
    std::printf("%-44s %-7s %5d %8.2f %10s  %s%s%s\n", what.c_str(), label.c_str(), r.status, r.seconds, peak.c_str(),
                r.status == 0 ? "ok" : r.error.c_str(), r.stopped ? " (stopped)" : "", problem ? "  <- PROBLEM" : "");
    std::fflush(stdout);
}

void generated(const std::vector<Binary>& binaries) {
    std::printf("%-44s %-7s %5s %8s %10s  %s\n", "answer (whoami: human; api: --json)", "binary", "exit", "seconds",
                "peak MB", "error");
    for (const Shape& shape : shapes()) {
        if (!shape_chosen(shape.name)) continue;
        for (double mib : sizes_mib()) {
            auto body = std::make_shared<const std::string>(shape.make(static_cast<std::size_t>(mib * (1 << 20))));
            orik::test::FakeRegistry registry;
            auto serve = [body, status = shape.status](const RecordedRequest&) {
                return Reply::text(status, *body, "application/json");
            };
            registry.on("GET", "/auth/me", serve);
            // whoami holds both of its answers at once.
            registry.on("GET", "/api/me/orgs", serve);
            registry.on("GET", "/big", serve);
            for (const auto& [verb, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
                     {"whoami", {"whoami"}}, {"api", {"api", "/big", "--json"}}}) {
                for (const Binary& bin : binaries) {
                    orik::test::TempDir home;
                    Run r = run(bin.path, args, home.path(), registry.url());
                    print_row(fmt::format("{} {} MiB {}", verb, mib, shape.name), bin.label, r, false);
                }
            }
            // The floor: the same answer only received, by curl.
            if (fs::exists(kCurl)) {
                orik::test::TempDir home;
                Run r = run(kCurl, {"-s", "-o", "/dev/null", registry.url() + "/big"}, home.path(), registry.url());
                print_row(fmt::format("floor {} MiB {}", mib, shape.name), "curl", r, false);
            }
        }
    }
}

void real_answers(const std::vector<Binary>& binaries) {
    std::printf("\n%-44s %-7s %5s %8s %10s  %s\n", "real answer", "binary", "exit", "seconds", "peak MB", "error");
    orik::test::FakeRegistry registry;
    orik::test::TestSigningKey key;

    // A resolve of 10,000 packages. Installing them all is bench/install's
    // work; here every tarball is missing, so the install stops at the first
    // one, after the whole answer has been read and checked.
    Json resolved = Json::array();
    for (std::size_t i = 0; i < 10000; ++i) resolved.push_back(resolve_entry(key, i));
    registry.on("POST", "/api/packages/resolve", Reply::json(200, {{"resolved", resolved}}));
    registry.on("GET", "/api/signing-key",
                Reply::json(200, {{"key_id", key.key_id()}, {"public_key", key.public_key_base64()}}));

    // A listing of 10,000 files, each served with a few bytes.
    registry.on("GET", "/api/pages/bench/site/files", Reply::json(200, file_listing(10000)));
    registry.on_prefix("GET", "/api/pages/bench/site/files/",
                       [](const RecordedRequest&) { return Reply::text(200, "hello, world", "text/plain"); });

    // A search page of 100 results.
    registry.on("GET", "/api/search", Reply::json(200, search_page("bench")));

    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool must_succeed;
    };
    const std::vector<Case> cases = {
        {"api: resolve of 10,000 packages", {"api", "-X", "POST", "/api/packages/resolve", "--json"}, true},
        {"pkg install: resolve of 10,000 packages", {"pkg", "install", "bench/p00000", "--json"}, false},
        {"repo clone: listing of 10,000 files", {"repo", "clone", "bench/site", "--dir", "out", "--json"}, true},
        {"discover search: page of 100", {"discover", "search", "-q", "tools", "--json"}, true},
    };
    for (const Case& c : cases)
        for (const Binary& bin : binaries) {
            orik::test::TempDir home;
            print_row(c.what, bin.label, run(bin.path, c.args, home.path(), registry.url()), c.must_succeed);
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--measure") return measure(argv[2], argv + 3);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_json_answer \"[label=]<orik-wiki binary> ...\"\n");
        return 2;
    }
    std::vector<Binary> binaries;
    std::istringstream words(argv[1]);
    for (std::string word; words >> word;) {
        auto eq = word.find('=');
        Binary b = eq == std::string::npos ? Binary{"", word} : Binary{word.substr(0, eq), word.substr(eq + 1)};
        b.path = fs::absolute(b.path).string();
        if (b.label.empty()) b.label = fs::path(b.path).filename().string().substr(0, 7);
        binaries.push_back(b);
    }
    real_answers(binaries);
    std::printf("\n");
    generated(binaries);
    return good ? 0 : 1;
}
