// Times `orik-wiki repo clone`, `pull` and `push` of a generated repository of
// N files (a few KiB each, nested) served locally, beside `cp -r` of the same
// tree, then `repo download` of archives of the given sizes beside `cat`,
// then `repo download --extract` of archives of many links in hostile shapes
// beside `unzip -q` of the same archive, then `repo clone` against listings
// that keep naming new directories until the walk stops at its caps. Prints
// wall time per file (or MB/s, or per link) and the peak RSS of each run.
//
//   bench_repo <orik-wiki binary> [N...]      (default N: 100 1000 10000)
//   ORIK_BENCH_ARCHIVE_MIB="16 1024" sets the archive sizes,
//   ORIK_BENCH_LINKS="20000" the numbers of links.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/endless_listings.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixture.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orik::Json;

namespace {

struct Run {
    double ms = 0;
    long peak_kib = 0;
    int status = 0;
    std::string error;  // the error it reported, if any
};

std::string self;  // this program, which also serves as the measuring launcher

// In the launcher (a fresh small process): runs the command in `cwd` with its
// output to /dev/null and prints its exit status, peak RSS and the error
// it reported. A child of the big benchmark process itself would count the
// parent's memory (the whole served repository) in its peak, through fork
// and vfork alike.
int measure(int argc, char** argv) {
    int err[2];
    if (pipe(err) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (chdir(argv[2]) != 0 || dup2(null, 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
        close(err[0]);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    (void)argc;
    close(err[1]);
    std::string errors;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) {
        errors.append(buf, static_cast<std::size_t>(n));
        // The error comes last: the tail is enough.
        if (errors.size() > (1 << 20)) errors.erase(0, errors.size() - (64 << 10));
    }
    close(err[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // The error envelope's text, on a line of its own, as written.
    constexpr std::string_view key = "\"error\": \"";
    std::string error;
    if (std::size_t at = errors.find(key); at != std::string::npos) {
        error = errors.substr(at + key.size(), errors.find('\n', at) - at - key.size());
        if (!error.empty() && error.back() == '"') error.pop_back();
    }
    std::printf("%d %ld %s\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss,
                error.c_str());
    return 0;
}

// Runs a program with a clean environment in `cwd` and waits for it.
// Ends the benchmark unless the program exits with `expected`.
Run run(const std::vector<std::string>& args, const fs::path& home, const fs::path& cwd, const std::string& registry,
        const std::string& tmpdir, int expected = 0) {
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin",
                                    "ORIK_RAVU_REGISTRY=" + registry, "ORIK_RAVU_NO_TELEMETRY=1",
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(), "TMPDIR=" + tmpdir};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {self, "--measure", cwd.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    auto start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) std::exit(1);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    Run r;
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::istringstream fields(report);
    fields >> r.status >> r.peak_kib >> std::ws;
    std::getline(fields, r.error);
    if (r.status != expected) {
        std::fprintf(stderr, "%s exited with %d: %s\n", args.size() > 1 ? args[1].c_str() : args[0].c_str(), r.status,
                     r.error.c_str());
        std::exit(1);
    }
    return r;
}

// The repository: files in directories of ten, ten directories per level.
struct Repo {
    std::map<std::string, Json> listings;
    std::map<std::string, std::string> files;

    explicit Repo(int n) {
        listings[""] = Json::array();
        for (int i = 0; i < n; ++i) {
            std::string top = fmt::format("d{}", i / 100), mid = fmt::format("{}/e{}", top, i / 10 % 10);
            if (!listings.count(top)) {
                listings[""].push_back({{"name", fmt::format("d{}", i / 100)}, {"path", top}, {"type", "dir"}});
                listings[top] = Json::array();
            }
            if (!listings.count(mid)) {
                listings[top].push_back({{"name", fmt::format("e{}", i / 10 % 10)}, {"path", mid}, {"type", "dir"}});
                listings[mid] = Json::array();
            }
            std::string path = fmt::format("{}/f{}.txt", mid, i);
            listings[mid].push_back({{"name", fmt::format("f{}.txt", i)}, {"path", path}, {"type", "file"}});
            files[path] = std::string(3000 + i % 1000, static_cast<char>('a' + i % 26));
        }
    }
};

constexpr std::size_t CHUNK = 1 << 20;

// Archives of `n` links shaped to make a judge of links walk far, each link
// sound: targets padded with 2,000 "./" parts, links 100 directories deep
// whose targets climb 99 of them back, and links through `n` directories of
// the user's that the archive lacks, made in the target first.
struct LinkShape {
    const char* name;
    std::string (*archive)(int n);
    void (*prepare)(const fs::path& target, int n) = nullptr;
};

std::string padded_links(int n) {
    std::vector<orik::test::ZipMember> members = {{"t", "t"}};
    std::string padding;
    for (int i = 0; i < 2000; ++i) padding += "./";
    for (int i = 0; i < n; ++i) members.push_back(orik::test::zip_link(fmt::format("l{}", i), padding + "t", true));
    return orik::test::zip_archive(members);
}

std::string deep_links(int n) {
    std::string deep, back;
    for (int i = 0; i < 100; ++i) deep += "d/";
    for (int i = 0; i < 99; ++i) back += "../";
    std::vector<orik::test::ZipMember> members = {{"d/t", "t"}};
    for (int i = 0; i < n; ++i) members.push_back(orik::test::zip_link(fmt::format("{}l{}", deep, i), back + "t"));
    return orik::test::zip_archive(members);
}

std::string through_users_links(int n) {
    std::vector<orik::test::ZipMember> members;
    for (int i = 0; i < n; ++i)
        members.push_back(orik::test::zip_link(fmt::format("l{}", i), fmt::format("big/e{}/../../big", i)));
    return orik::test::zip_archive(members);
}

void users_directories(const fs::path& target, int n) {
    for (int i = 0; i < n; ++i) fs::create_directories(target / "big" / fmt::format("e{}", i));
}

const LinkShape kLinkShapes[] = {{"./-padded", padded_links},
                                 {"100 deep", deep_links},
                                 {"user's dirs", through_users_links, users_directories}};

// A body of `size` bytes that starts like a ZIP and ends with its end record,
// generated as it is sent.
void serve_archive(httplib::Response& res, std::size_t size) {
    res.set_content_provider(size, "application/zip", [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        static const std::string filler(CHUNK, 'z');
        std::string chunk = filler.substr(0, std::min(CHUNK, size - offset));
        if (offset == 0) chunk.replace(0, 2, "PK");
        if (offset + chunk.size() == size) chunk.replace(chunk.size() - 22, 4, std::string("PK\x05\x06", 4));
        return sink.write(chunk.data(), chunk.size());
    });
}

struct Server {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    const Repo* repo = nullptr;
    std::size_t archive_size = 0;
    std::string archive_body;  // served instead of a generated body when set
    // Listings that never end, counted as they are asked for.
    std::atomic<orik::test::EndlessListing> endless_shape{orik::test::EndlessListing::long_names};
    std::atomic<int> endless_listings{0};

    Server() {
        // Headers and body go out in two writes; without this, each response
        // waits for the client's delayed acknowledgement.
        http.set_tcp_nodelay(true);
        http.set_keep_alive_max_count(1 << 30);
        http.Get("/api/pages/bench/site/files", [this](const httplib::Request& req, httplib::Response& res) {
            std::string dir = req.has_param("path") ? req.get_param_value("path") : "";
            res.set_content(orik::dump_compact(Json{{"files", repo->listings.at(dir)}}), "application/json");
        });
        http.Get("/api/pages/bench/site/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(repo->files.at(req.matches[1]), "application/octet-stream");
        });
        // Read through the content reader: the server's own form reading
        // stops at 1,024 parts.
        http.Post("/api/pages/bench/site/files",
                  [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                      std::size_t parts = 0;
                      read([&](const httplib::MultipartFormData&) { return ++parts, true; },
                           [](const char*, std::size_t) { return true; });
                      res.set_content(orik::dump_compact(Json{{"files", parts - 1}}), "application/json");
                  });
        http.Get("/api/pages/bench/endless/files", [this](const httplib::Request& req, httplib::Response& res) {
            std::string dir = req.has_param("path") ? req.get_param_value("path") : "";
            Json files = orik::test::endless_listing(endless_shape, dir, endless_listings++);
            res.set_content(orik::dump_compact(Json{{"files", std::move(files)}}), "application/json");
        });
        http.Get("/api/pages/bench/site/archive",
                 [this](const httplib::Request&, httplib::Response& res) {
                     if (archive_body.empty()) serve_archive(res, archive_size);
                     else res.set_content(archive_body, "application/zip");
                 });
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        http.stop();
        thread.join();
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", port); }
};

void row(const char* what, int n, const Run& r) {
    std::printf("%-14s %7d %10.1f %10.3f %10ld\n", what, n, r.ms, r.ms / n, r.peak_kib);
}

}  // namespace

int main(int argc, char** argv) {
    self = fs::canonical("/proc/self/exe").string();
    if (argc >= 4 && std::string(argv[1]) == "--measure") return measure(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_repo <orik-wiki binary> [N...]\n");
        return 2;
    }
    std::string binary = fs::absolute(argv[1]).string();
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100, 1000, 10000};
    auto numbers = [](const char* variable, std::vector<std::size_t> fallback) {
        const char* s = std::getenv(variable);
        if (!s) return fallback;
        std::vector<std::size_t> out;
        std::istringstream in(s);
        for (std::size_t v; in >> v;) out.push_back(v);
        return out;
    };
    std::vector<std::size_t> sizes_mib = numbers("ORIK_BENCH_ARCHIVE_MIB", {16, 1024});
    std::vector<std::size_t> link_counts = numbers("ORIK_BENCH_LINKS", {20000});

    Server server;
    orik::test::TempDir home;
    std::string tmp = (home / "tmp").string();
    fs::create_directories(tmp);
    std::printf("%-14s %7s %10s %10s %10s\n", "run", "files", "ms", "ms/file", "peak KiB");
    for (int n : counts) {
        if (n <= 0) return 2;
        Repo repo(n);
        server.repo = &repo;
        orik::test::TempDir work;
        row("repo clone", n, run({binary, "repo", "clone", "bench/site", "--dir", "tree"}, home.path(), work.path(), server.url(), tmp));
        row("repo pull", n, run({binary, "repo", "pull", "bench/site", "--dir", "tree"}, home.path(), work.path(), server.url(), tmp));
        row("repo push", n, run({binary, "repo", "push", "bench/site", "--files", "tree"}, home.path(), work.path(), server.url(), tmp));
        row("cp -r", n, run({"cp", "-r", "tree", "copy"}, home.path(), work.path(), server.url(), tmp));
    }
    std::printf("\n%-14s %7s %10s %10s %10s\n", "run", "MiB", "ms", "MB/s", "peak KiB");
    for (std::size_t mib : sizes_mib) {
        server.archive_size = mib << 20;
        orik::test::TempDir work;
        Run get = run({binary, "repo", "download", "bench/site", "--out", "a.zip"}, home.path(), work.path(), server.url(), tmp);
        Run cat = run({"sh", "-c", "cat a.zip > b.zip"}, home.path(), work.path(), server.url(), tmp);
        for (auto [what, r] : {std::pair{"repo download", get}, std::pair{"cat", cat}})
            std::printf("%-14s %7zu %10.1f %10.1f %10ld\n", what, mib, r.ms, (mib << 20) / 1e6 / (r.ms / 1000), r.peak_kib);
    }
    std::printf("\n%-14s %7s %10s %10s %10s\n", "run", "links", "ms", "us/link", "peak KiB");
    for (const LinkShape& shape : kLinkShapes) {
        for (std::size_t n : link_counts) {
            server.archive_body = shape.archive(static_cast<int>(n));
            orik::test::TempDir work;
            if (shape.prepare) shape.prepare(work / "x", static_cast<int>(n));
            Run get = run({binary, "repo", "download", "bench/site", "--out", "a.zip", "--extract", "x"}, home.path(),
                          work.path(), server.url(), tmp);
            std::size_t placed = 0;
            for (const auto& e : fs::recursive_directory_iterator(work / "x")) placed += e.is_symlink();
            if (placed != n) {
                std::fprintf(stderr, "%s: %zu of %zu links placed\n", shape.name, placed, n);
                return 1;
            }
            // The extraction takes a.zip away; the floor unzips its own copy.
            std::ofstream(work / "floor.zip", std::ios::binary) << server.archive_body;
            Run floor = run({"unzip", "-q", "floor.zip", "-d", "floor"}, home.path(), work.path(), server.url(), tmp);
            std::printf("%s:\n", shape.name);
            for (auto [what, r] : {std::pair{"  --extract", get}, std::pair{"  unzip -q", floor}})
                std::printf("%-14s %7zu %10.1f %10.1f %10ld\n", what, n, r.ms, r.ms * 1000 / static_cast<double>(n),
                            r.peak_kib);
        }
    }
    server.archive_body.clear();

    // Listings that keep naming new directories, until the walk stops at its
    // caps with an error, its peak well under 300 MB.
    using orik::test::EndlessListing;
    const std::vector<std::pair<const char*, EndlessListing>> endless = {
        {"4 MiB, below one parent", EndlessListing::below_long_parent},
        {"4 MiB, names of their own", EndlessListing::long_names},
        {"few KiB, below a deep one", EndlessListing::below_deep_directory},
    };
    std::printf("\n%-28s %8s %10s %10s  %s\n", "repo clone, endless listings", "listings", "ms", "peak KiB", "error");
    for (const auto& [what, shape] : endless) {
        server.endless_shape = shape;
        server.endless_listings = 0;
        orik::test::TempDir work;
        Run r = run({binary, "repo", "clone", "bench/endless", "--dir", "tree"}, home.path(), work.path(), server.url(),
                    tmp, 1);
        std::printf("%-28s %8d %10.1f %10ld  %.100s\n", what, server.endless_listings.load(), r.ms, r.peak_kib,
                    r.error.c_str());
    }
}
