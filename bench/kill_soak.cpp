// Kills `orik-wiki pkg install` at random moments and checks what it leaves.
//
// A local fake registry serves 50 signed packages, each at 1.0.0 and 2.0.0
// (the two versions hold different files). Every round starts one install
// into the same prefix. Nine rounds of ten are killed with SIGKILL after a
// random delay; after each of them the state files (.installed.json,
// .lock.json, .cache/registry-keys.json) must be absent or valid JSON, and
// nothing outside the prefix may have changed. Every tenth round runs an
// install to the end; then every module directory must hold exactly the files
// of the version its state entry records, the lock must agree, and no stage
// (with what it kept aside), no module kept beside its name, nor the
// temporary copy of a state file or cached tarball that a killed write
// leaves, may be left. The served version flips with every
// block of ten rounds (1.0.0, 2.0.0, back...); a fifth of the killed rounds
// ask for the other version and a fifth replay the installed state, so most
// kills land in the middle of an upgrade, a downgrade or the repair of an
// earlier kill. Every fifth block starts from an empty prefix.
//
//   bench_kill_soak <orik-wiki binary> [rounds] [seed]      (default 200 rounds)
//
// Children a killed install leaves behind (tar, a package script) are reaped
// before the checks, so the checks see the disk once the killed run is over.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "support/fake_registry.hpp"
#include "support/package_fixture.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orik;
using namespace orik::test;

namespace {

constexpr int kPackages = 50;
const std::vector<std::string> kVersions = {"1.0.0", "2.0.0"};

std::string package_name(int i) { return fmt::format("soak/p{:02}", i); }

// The files of package i at a version: shared ones, one named for the
// version, and (every tenth package) an install script that leaves a file.
TestPackage make_package(int i, const std::string& version) {
    TestPackage p;
    p.owner = "soak";
    p.slug = fmt::format("p{:02}", i);
    p.version = version;
    std::string major = version.substr(0, 1);
    std::mt19937 noise(static_cast<unsigned>(i * 7 + major[0]));
    std::string blob;
    for (int k = 0; k < 24 * 1024; ++k) blob.push_back(static_cast<char>('a' + noise() % 26));
    p.files = {{"README.md", fmt::format("# p{:02} {}\n", i, version)},
               {"package.json", fmt::format(R"({{"slug":"p{:02}","version":"{}"}})", i, version)},
               {"lib/index.js", fmt::format("module.exports = '{}';\n", version)},
               {fmt::format("lib/v{}.js", major), "// only in this major\n"},
               {"data/blob.txt", blob}};
    if (i % 10 == 0) {
        p.files["install.sh"] = fmt::format("echo {} > built.txt\n", version);
        p.scripts = Json{{"install", "install.sh"}};
    }
    return p;
}

// What a module directory holds: relative path -> content.
using Listing = std::map<std::string, std::string>;

Listing expected_listing(int i, const std::string& version) {
    Listing out;
    for (const auto& [path, content] : make_package(i, version).files) out[path] = content;
    if (i % 10 == 0) out["built.txt"] = version + "\n";
    return out;
}

Listing read_listing(const fs::path& dir) {
    Listing out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec)) continue;
        std::string rel = fs::relative(it->path(), dir).string();
        out[rel] = try_read_file(it->path()).value_or("<unreadable>");
    }
    return out;
}

// One entry of a tree snapshot: type, mode, size, modification time and
// content (of regular files) or target (of links).
struct Stamp {
    int type = 0;
    unsigned mode = 0;
    std::uintmax_t size = 0;
    long long mtime_ns = 0;
    std::string content;
    bool operator==(const Stamp&) const = default;
};
using Snapshot = std::map<std::string, Stamp>;

// Everything under `root` except the subtree at `skip`.
Snapshot snapshot(const fs::path& root, const fs::path& skip) {
    Snapshot out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Stamp s;
        s.type = static_cast<int>(st.st_mode & S_IFMT);
        s.mode = st.st_mode & 07777;
        s.size = static_cast<std::uintmax_t>(st.st_size);
        // A directory's own time moves when the prefix below it comes and
        // goes; its entries are compared one by one anyway.
        if (!S_ISDIR(st.st_mode))
            s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) s.content = try_read_file(it->path()).value_or("<unreadable>");
        if (S_ISLNK(st.st_mode)) s.content = fs::read_symlink(it->path(), ec).string();
        out[fs::relative(it->path(), root).string()] = std::move(s);
    }
    return out;
}

std::vector<std::string> snapshot_changes(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> changes;
    for (const auto& [path, stamp] : before) {
        auto it = after.find(path);
        if (it == after.end()) changes.push_back("removed " + path);
        else if (!(it->second == stamp)) changes.push_back("changed " + path);
    }
    for (const auto& [path, stamp] : after)
        if (!before.count(path)) changes.push_back("created " + path);
    return changes;
}

// Starts orik-wiki with an environment of its own (everything inside the
// soak's temporary directory); its output goes to one log file.
class Runner {
public:
    Runner(std::string binary, const fs::path& home, const fs::path& prefix, const fs::path& tmp, const fs::path& cwd,
           std::string registry, fs::path log)
        : binary_(std::move(binary)), cwd_(cwd), log_(std::move(log)) {
        env_ = {"HOME=" + home.string(),
                "PATH=/usr/local/bin:/usr/bin:/bin",
                "ORIKPKG_PREFIX=" + prefix.string(),
                "ORIK_RAVU_REGISTRY=" + registry,
                "ORIK_RAVU_NO_TELEMETRY=1",
                "TMPDIR=" + tmp.string(),
                "XDG_CONFIG_HOME=" + (home / ".config").string(),
                "LC_ALL=C"};
    }

    pid_t start(std::vector<std::string> args) const {
        args.insert(args.begin(), binary_);
        args.push_back("--json");
        std::vector<std::string> env = env_;
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = ::open("/dev/null", O_RDONLY);
            if (out < 0 || in < 0 || ::chdir(cwd_.c_str()) != 0) _exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid < 0) {
            std::perror("fork");
            std::exit(2);
        }
        return pid;
    }

    std::string log() const { return try_read_file(log_).value_or(""); }

private:
    std::string binary_;
    fs::path cwd_;
    fs::path log_;
    std::vector<std::string> env_;
};

// Reaps every child left: the killed install's own children were handed to
// this process when it died.
void reap_orphans() {
    int status = 0;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

// Waits for the child; nullopt when it ended by a signal, else its exit status.
std::optional<int> wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 128;
    if (WIFSIGNALED(status)) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::optional<Json> read_json(const fs::path& path, std::string& problem) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    auto text = try_read_file(path);
    if (!text) {
        problem = fmt::format("{} exists but cannot be read", path.filename().string());
        return std::nullopt;
    }
    try {
        return Json::parse(*text);
    } catch (const std::exception& e) {
        problem = fmt::format("{} is not valid JSON ({} bytes): {}", path.filename().string(), text->size(), e.what());
        return std::nullopt;
    }
}

struct Counts {
    int rounds = 0;
    int killed = 0;
    int ended_first = 0;  // a killed round whose install ended before the kill
    int complete = 0;
    int fresh = 0;      // no package recorded before the round
    int upgrades = 0;   // some recorded package asked at another version
    int no_change = 0;  // every package asked at its recorded version
    int checks = 0;
    std::vector<std::string> problems;
};

class Soak {
public:
    Soak(std::string binary, unsigned seed) : binary_(std::move(binary)), rng_(seed) {
        pkgs_.serve_key();
        for (const std::string& version : kVersions)
            for (int i = 0; i < kPackages; ++i) entries_[version].push_back(pkgs_.publish(make_package(i, version)));
        // The served version unless the request pins a package to one of the two.
        registry_.on("POST", "/api/packages/resolve", [this](const RecordedRequest& req) {
            Json asked = req.json();
            const Json* pins = asked.is_object() && asked.contains("packages") ? &asked["packages"] : nullptr;
            Json resolved = Json::array();
            for (int i = 0; i < kPackages; ++i) {
                std::string version = kVersions[served_.load()];
                if (pins && pins->is_object() && pins->contains(package_name(i))) {
                    const Json& pinned = (*pins)[package_name(i)];
                    for (const std::string& v : kVersions)
                        if (pinned == v) version = v;
                }
                resolved.push_back(entries_[version][static_cast<std::size_t>(i)]);
            }
            return Reply::json(200, Json{{"resolved", resolved}});
        });
    }

    // The longest of a cold install and an upgrade, in a scratch prefix.
    double calibrate() {
        TempDir scratch;
        fs::create_directories(scratch / "home");
        fs::create_directories(scratch / "tmp");
        Runner run(binary_, scratch / "home", scratch / "home/prefix", scratch / "tmp", scratch / "home",
                   registry_.url(), scratch / "log");
        double longest = 0;
        for (int version : {0, 1}) {
            served_ = version;
            auto start = Clock::now();
            pid_t pid = run.start({"pkg", "install", package_name(0)});
            if (wait_child(pid) != 0) {
                std::fprintf(stderr, "a calibration install failed:\n%s\n", run.log().c_str());
                std::exit(1);
            }
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        return longest;
    }

    Counts run(int rounds, double longest_ms) {
        TempDir root;
        TempDir logs;
        fs::path home = root / "home";
        fs::path prefix = home / "project" / "orik_modules";
        // Something to notice if it changed: the user's own files and skills.
        root.write("home/.profile", "export EDITOR=vi\n");
        root.write("home/.claude/skills/mine/SKILL.md", "# mine\n");
        root.write("home/work/package.json", R"({"name":"work"})");
        fs::create_directories(root / "tmp");
        fs::create_directories(prefix.parent_path());
        Runner runner(binary_, home, prefix, root / "tmp", home / "work", registry_.url(), logs / "install.log");
        Snapshot outside = snapshot(root.path(), prefix);

        Counts c;
        std::uniform_real_distribution<double> any(0.0, 1.0);
        for (int round = 1; round <= rounds; ++round) {
            int block = (round - 1) / 10;
            bool complete = round % 10 == 0;
            if ((round - 1) % 10 == 0 && block % 5 == 0) fs::remove_all(prefix);
            int target = block % 2;
            served_ = complete || any(rng_) >= 0.2 ? target : 1 - target;
            std::vector<std::string> args = {"pkg", "install"};
            // A replay asks for every recorded version again: the path a
            // killed upgrade must not leave on disk.
            if (complete || any(rng_) >= 0.2) args.push_back(package_name(0));

            std::string before;
            Json installed_before = read_json(prefix / ".installed.json", before).value_or(Json::object());
            classify(installed_before, args.size() == 2, c);

            ++c.rounds;
            std::string label = fmt::format("round {} ({}, serving {})", round, complete ? "complete" : "killed",
                                            kVersions[served_.load()]);
            pid_t pid = runner.start(args);
            std::optional<int> status;
            if (complete) {
                status = wait_child(pid);
                ++c.complete;
                if (status != 0)
                    c.problems.push_back(fmt::format("{}: install exited {}:\n{}", label,
                                                     status ? fmt::format("{}", *status) : "by a signal",
                                                     runner.log()));
            } else {
                double ms = any(rng_) < 0.2 ? any(rng_) * 40.0 : any(rng_) * longest_ms;
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(ms * 1000)));
                ::kill(pid, SIGKILL);
                status = wait_child(pid);
                if (status) {
                    ++c.ended_first;
                    if (*status != 0)
                        c.problems.push_back(fmt::format("{}: install exited {} before the kill:\n{}", label, *status,
                                                         runner.log()));
                } else {
                    ++c.killed;
                }
            }
            reap_orphans();

            check_state_files(prefix, label, c);
            ++c.checks;
            for (const std::string& change : snapshot_changes(outside, snapshot(root.path(), prefix)))
                c.problems.push_back(fmt::format("{}: outside the prefix: {}", label, change));
            if (complete) check_complete(prefix, label, c);
        }
        return c;
    }

private:
    void classify(const Json& installed, bool replay, Counts& c) const {
        if (!installed.is_object() || installed.empty()) {
            ++c.fresh;
            return;
        }
        bool differs = false;
        for (const auto& [name, rec] : installed.items()) {
            if (replay) continue;  // every recorded version asked again
            if (!rec.is_object() || rec.value("version", "") != kVersions[served_.load()]) differs = true;
        }
        differs ? ++c.upgrades : ++c.no_change;
    }

    void check_state_files(const fs::path& prefix, const std::string& label, Counts& c) const {
        for (const fs::path& file :
             {prefix / ".installed.json", prefix / ".lock.json", prefix / ".cache" / "registry-keys.json"}) {
            ++c.checks;
            std::string problem;
            read_json(file, problem);
            if (!problem.empty()) c.problems.push_back(fmt::format("{}: {}", label, problem));
        }
    }

    void check_complete(const fs::path& prefix, const std::string& label, Counts& c) const {
        auto problem = [&](const std::string& what) { c.problems.push_back(fmt::format("{}: {}", label, what)); };
        std::string unreadable;
        Json installed = read_json(prefix / ".installed.json", unreadable).value_or(Json());
        Json lock = read_json(prefix / ".lock.json", unreadable).value_or(Json());
        ++c.checks;
        if (!installed.is_object() || !lock.is_object() || !lock.contains("packages")) {
            problem("a complete install left no installed state or lock");
            return;
        }
        const std::string& served = kVersions[served_.load()];
        for (int i = 0; i < kPackages; ++i) {
            ++c.checks;
            std::string name = package_name(i);
            const Json* rec = installed.contains(name) ? &installed[name] : nullptr;
            std::string recorded = rec && rec->is_object() ? rec->value("version", "") : "";
            if (recorded != served) problem(fmt::format("{} recorded at '{}', served {}", name, recorded, served));
            const Json& locked = lock["packages"].contains(name) ? lock["packages"][name] : Json();
            if (!locked.is_object() || locked.value("version", "") != recorded)
                problem(fmt::format("{}: the lock disagrees with the installed state", name));
            if (recorded.empty()) continue;
            Listing want = expected_listing(i, recorded);
            Listing got = read_listing(prefix / "soak" / fmt::format("p{:02}", i));
            if (got != want) {
                std::string diff;
                for (const auto& [path, content] : want)
                    if (!got.count(path)) diff += " missing " + path;
                    else if (got[path] != content) diff += " differs " + path;
                for (const auto& [path, content] : got)
                    if (!want.count(path)) diff += " extra " + path;
                problem(fmt::format("{} recorded at {} but its directory does not hold it:{}", name, recorded, diff));
            }
        }
        // A run's stages (which hold the directories it moved aside) are
        // named ".orik-wiki-stage-<pid>-<hex>", the copies of a replaced file
        // ".<name>.tmp-<pid>-<hex>"; a module a settle could not put back is
        // kept as "<slug>.kept-<pid>-<hex>", which no kill here should need.
        ++c.checks;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(prefix, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string file = it->path().filename().string();
            if (file.find(".tmp-") != std::string::npos || file.find(".kept-") != std::string::npos ||
                file.starts_with(".orik-wiki-")) {
                problem("left behind: " + fs::relative(it->path(), prefix).string());
                it.disable_recursion_pending();
            }
        }
    }

    std::string binary_;
    std::mt19937 rng_;
    FakeRegistry registry_;
    PackageFixture pkgs_{registry_};
    std::map<std::string, std::vector<Json>> entries_;
    std::atomic<int> served_{0};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: bench_kill_soak <orik-wiki binary> [rounds] [seed]\n");
        return 2;
    }
    std::string binary = fs::absolute(argv[1]).string();
    int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds <= 0) {
        std::fprintf(stderr, "rounds must be a positive whole number\n");
        return 2;
    }
    unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))
                             : static_cast<unsigned>(std::random_device{}());
    // Orphans of a killed install become this process's children, so they
    // can be waited for before the disk is checked.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    Soak soak(binary, seed);
    double longest = soak.calibrate();
    std::printf("kill-soak: %d rounds, seed %u, %d packages at 1.0.0 and 2.0.0, kills within %.0f ms\n", rounds, seed,
                kPackages, longest);
    std::fflush(stdout);
    Counts c = soak.run(rounds, longest);

    for (const std::string& p : c.problems) std::printf("PROBLEM %s\n", p.c_str());
    std::printf("rounds            %6d\n", c.rounds);
    std::printf("  killed          %6d\n", c.killed);
    std::printf("  ended unkilled  %6d  (the install ended before its kill)\n", c.ended_first);
    std::printf("  run to the end  %6d\n", c.complete);
    std::printf("from empty        %6d\n", c.fresh);
    std::printf("version change    %6d  (upgrade or downgrade asked)\n", c.upgrades);
    std::printf("same versions     %6d  (replays and no-ops)\n", c.no_change);
    std::printf("checks            %6d\n", c.checks);
    std::printf("problems          %6zu\n", c.problems.size());
    return c.problems.empty() ? 0 : 1;
}
