// Times package file collection and packing on a generated tree, beside the
// system `tar czf` of the same tree, and shows how collection scales with the
// number of files and of ignore rules.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "access/process.hpp"
#include "core/tarball.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orik::core::manifest::Manifest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFilesPerDir = 100;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `files` small text files, kFilesPerDir per directory, two directory levels.
void make_tree(const fs::path& root, int files) {
    fs::create_directories(root);
    std::ofstream(root / "package.json") << R"({"slug":"bench","version":"1.0.0"})";
    for (int i = 0; i < files; ++i) {
        int d = i / kFilesPerDir;
        fs::path dir = root / fmt::format("group{:03}", d / 10) / fmt::format("dir{:03}", d);
        if (i % kFilesPerDir == 0) fs::create_directories(dir);
        std::ofstream(dir / fmt::format("file{:05}.txt", i)) << fmt::format("content of file {}\n", i);
    }
}

// `count` rules, a few of which match something.
void write_rules(const fs::path& root, int count) {
    std::ofstream out(root / ".gitignore");
    out << "*.log\nbuild/\n/dist\n!keep.log\n";
    for (int i = 4; i < count; ++i) out << fmt::format("unused-{}/*.tmp\n", i);
}

// The best of three runs, to keep caches and scheduling noise out.
double time_collect(const fs::path& root) {
    Manifest manifest{"package.json", orik::Json::object()};
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        auto files = orik::core::tarball::collect_files(orik::open_dir(root).get(), manifest);
        best = std::min(best, seconds_since(start));
        if (files.empty()) std::abort();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    orik::test::TempDir temp;
    const fs::path& work = temp.path();
    fs::path tree = work / "tree";
    make_tree(tree, files);
    write_rules(tree, 10);
    Manifest manifest = Manifest::read_from(tree);

    auto start = Clock::now();
    orik::UniqueFd tree_fd = orik::open_dir(tree);
    auto collected = orik::core::tarball::collect_files(tree_fd.get(), manifest);
    double collect = seconds_since(start);
    orik::UniqueFd work_fd = orik::open_dir(work);
    start = Clock::now();
    orik::core::tarball::Tarball built = orik::core::tarball::build_tarball(
        tree_fd.get(), manifest, {work_fd.get(), "pkg.tgz", work / "pkg.tgz"}, false, false);
    double build = seconds_since(start);
    // Where another user could rename entries of the tree, the build links
    // the files into a directory of its own, or copies them there when that
    // lies on another file system.
    fs::permissions(tree, fs::perms::all);
    start = Clock::now();
    orik::core::tarball::build_tarball(tree_fd.get(), manifest, {work_fd.get(), "linked.tgz", work / "linked.tgz"},
                                       false, false);
    double build_linked = seconds_since(start);
    std::optional<double> build_copied;
    struct stat shm{}, here{};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(tree.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
        orik::UniqueFd shm_fd = orik::open_dir("/dev/shm");
        start = Clock::now();
        orik::core::tarball::build_tarball(tree_fd.get(), manifest, {shm_fd.get(), std::nullopt, "/dev/shm"}, false,
                                           false);
        build_copied = seconds_since(start);
    }
    fs::permissions(tree, fs::perms::owner_all);
    start = Clock::now();
    auto tar = orik::run_process({"tar", "czf", (work / "plain.tgz").string(), "-C", tree.string(), "."});
    double plain = seconds_since(start);
    if (!tar.success()) std::abort();

    // The same file list handed to `tar` directly: what packing costs without us.
    {
        std::ofstream list(work / "list.txt");
        for (const auto& path : built.split.shipped) list << "./" << path << '\n';
    }
    start = Clock::now();
    auto listed = orik::run_process({"tar", "czf", (work / "listed.tgz").string(), "-C", tree.string(), "-T",
                                     (work / "list.txt").string()});
    double from_list = seconds_since(start);
    if (!listed.success()) std::abort();

    fmt::print("tree: {} files ({} collected, {} shipped)\n", files + 2, collected.size(), built.split.shipped.size());
    fmt::print("collect_files:              {:8.3f} s\n", collect);
    fmt::print("build_tarball:              {:8.3f} s\n", build);
    fmt::print("build_tarball, open to all: {:8.3f} s  (the files linked into the build's own directory)\n",
               build_linked);
    if (build_copied)
        fmt::print("  the same, copied:         {:8.3f} s  (built on another file system, /dev/shm)\n", *build_copied);
    fmt::print("collect + build:            {:8.3f} s\n", collect + build);
    fmt::print("tar czf of the same tree:   {:8.3f} s\n", plain);
    fmt::print("ratio (collect+build)/tar:  {:8.2f}\n", (collect + build) / plain);
    fmt::print("tar czf -T of the same list:{:8.3f} s  (tar's own cost of reading names from a list)\n",
               from_list);

    // Scaling: half the files, and a hundred times the rules.
    fs::path half = work / "half";
    make_tree(half, files / 2);
    write_rules(half, 10);
    double t_half = time_collect(half);
    double t_full = time_collect(tree);
    fmt::print("collect_files, {:6} files, {:4} rules: {:8.3f} s\n", files / 2, 10, t_half);
    fmt::print("collect_files, {:6} files, {:4} rules: {:8.3f} s  (x{:.2f} for twice the files)\n", files, 10,
               t_full, t_full / t_half);
    for (int rules : {100, 1000}) {
        write_rules(tree, rules);
        double t = time_collect(tree);
        fmt::print("collect_files, {:6} files, {:4} rules: {:8.3f} s  (x{:.2f} for {} times the rules)\n", files,
                   rules, t, t / t_full, rules / 10);
    }

    return 0;
}
