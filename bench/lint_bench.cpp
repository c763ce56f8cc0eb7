// Times the pre-publish lint and `pkg pack` on generated packages of mixed
// content (sources, large texts, binaries, 3D models, deep trees), beside
// `cat` of the same files: the cost of reading every byte once. The lint runs
// once per package type, so that every family runs at least once (some apply
// to one type only), with a stand-in interface linter first on PATH; the
// largest package also gets a time per family.
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "access/open_below.hpp"
#include "access/process.hpp"
#include "access/unique_fd.hpp"
#include "core/lint/frame.hpp"
#include "core/lint/lint.hpp"
#include "core/tarball.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using orik::core::manifest::Manifest;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Creates missing parent directories first, since an ofstream can't, and replaces whatever the
// file held before.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// About one file in ten is not a small source: a large text, a binary, a
// model or a file at the bottom of a deep tree.
void make_package(const fs::path& root, int files) {
    put(root / "package.json",
        R"({"slug":"bench","version":"1.0.0","type":"app","description":"a generated package for timing the lint",)"
        R"("tags":["bench"],"dependencies":{},"scripts":{"install":"./install.sh","uninstall":"./uninstall.sh"}})");
    put(root / "install.sh", "#!/bin/sh\n# copies without a link, for the install-script family\ncp tool ~/.local/bin/tool\n");
    put(root / "uninstall.sh", "#!/bin/sh\necho uninstalled\n");
    put(root / "README.md", "# Bench\n\n" + std::string(4000, 'r') + "\n![shot](docs/a.png)\n");
    put(root / "SKILL.md", "---\nname: bench\ndescription: a bench skill\n---\nUse it.\n");
    std::string big_text;
    // The lines add up to 608,890 bytes, built once and written to each notes file.
    for (int i = 0; i < 20000; ++i) big_text += fmt::format("line {} of a long text file\n", i);
    std::string binary(256 * 1024, '\0');
    // 131 is odd, so the low byte runs through all 256 values before it repeats: 0, 131, 6 (262 &
    // 0xff), 137 and so on.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) & 0xff);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    binary.replace(0, 4, "\x7f" "ELF");
    // The explicit length 8 keeps the three zero bytes; without it the string would end after
    // \x02.
    std::string glb = std::string("glTF\x02\x00\x00\x00", 8) + std::string(64 * 1024, '\x01');
    for (int i = 0; i < files; ++i) {
        // A directory takes 100 consecutive indices and a group ten directories: i = 1234 gives d
        // = 12 and src/g001/d012.
        int d = i / 100;
        fs::path dir = root / "src" / fmt::format("g{:03}", d / 10) / fmt::format("d{:03}", d);
        // Cases 7, 17, 27 and 37 make up the one in ten: with 1,000 files, 25 of each. Case 3 adds
        // 25 JavaScript clients and the other 875 are small Python modules.
        switch (i % 40) {
            case 7: put(dir / fmt::format("notes{}.md", i), big_text); break;
            case 17: put(dir / fmt::format("blob{}.bin", i), binary); break;
            case 27: put(root / "models" / fmt::format("m{}.glb", i), glb); break;
            case 37: {
                fs::path deep = root / "deep";
                for (int level = 0; level < 12; ++level) deep /= fmt::format("l{}", level);
                put(deep / fmt::format("f{}.py", i), "import os\nprint('deep')\n");
                break;
            }
            case 3:
                // i is 3 more than a multiple of 40 here, so i % 400 takes only ten values (3, 43,
                // ... 363): package names repeat across clients while each URL is distinct.
                put(dir / fmt::format("client{}.js", i),
                    fmt::format("const fs = require('fs');\nimport x from 'left-pad{}';\n"
                                "const url = 'https://api-{}.orik.internal/v1';\n",
                                i % 400, i));
                break;
            default:
                put(dir / fmt::format("mod{}.py", i),
                    fmt::format("import os\nimport requests\nfrom pathlib import Path\n\ndef f{}():\n    return {}\n",
                                i, i));
        }
    }
}

struct Totals {
    std::uint64_t files = 0, bytes = 0;
};

Totals totals(const fs::path& root, const std::vector<std::string>& paths) {
    Totals t;
    for (const auto& p : paths) {
        ++t.files;
        // With an error code, file_size reports failure instead of throwing; such a path still
        // counts as a file but adds no bytes.
        std::error_code ec;
        auto size = fs::file_size(root / p, ec);
        if (!ec) t.bytes += size;
    }
    return t;
}

// Keeps the smallest of three times, as noise from the rest of the system can only add to a run.
// The body runs three times, so it must be repeatable.
double best_of_three(const auto& body) {
    double best = 1e18;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        body();
        best = std::min(best, ms_since(start));
    }
    return best;
}

// The order matters: main prints lint[0], lint[1] and lint[2] under the app, skill and component
// headings.
constexpr const char* kTypes[] = {"app", "skill", "component"};

// The interface linter is a separate program; the stand-in answers at once
// with a small report, so the figure is the cost of one child per lint.
void install_linter_stub(const fs::path& bin) {
    put(bin / "orik-ui-linter",
        "#!/bin/sh\necho '{\"findings\": [{\"code\": \"CLI-001\", \"message\": \"no --help\"}]}'\n");
    // Replaces the mode with 0750; a file made by ofstream has no execute bit and could not be run
    // from PATH.
    fs::permissions(bin / "orik-ui-linter", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

// Each family alone, under a type it applies to, over one shared context.
std::vector<std::pair<std::pair<int, std::string>, double>> time_families(const fs::path& root, const Manifest& manifest) {
    std::vector<std::pair<std::pair<int, std::string>, double>> out;
    // Filled completely before any context is built from its elements, so no later push_back can
    // move them, and declared before the contexts, so it is destroyed after them.
    std::vector<Manifest> typed;
    for (const char* type : kTypes) {
        typed.push_back(manifest);
        typed.back().json["type"] = type;
    }
    std::vector<std::unique_ptr<orik::core::lint::Context>> contexts;
    for (const Manifest& m : typed) {
        contexts.push_back(std::make_unique<orik::core::lint::Context>(root, m));
        // Called outside the timed body, so that collecting the tree is not charged to whichever
        // family comes first.
        contexts.back()->publish_tree();
    }
    for (const auto& family : orik::core::lint::families()) {
        for (const auto& context : contexts) {
            // The first matching type in kTypes order is timed and the loop then breaks, so a
            // family gets at most one row: one that applies to both app and skill is timed as app.
            if (!orik::core::lint::applies_to(family.applies, context->type())) continue;
            double ms = best_of_three([&] {
                auto found = orik::core::lint::run_families(*context, std::span(&family, 1));
                if (found.size() > 1000000) std::abort();
            });
            out.push_back({{family.order, std::string(family.id)}, ms});
            break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::pair<int, std::string>, double>> per_family;
    std::string binary = argc > 1 ? argv[1] : "build/orik-wiki";
    // The child starts in the package directory, where a relative path such as build/orik-wiki
    // would no longer resolve.
    binary = fs::absolute(binary).string();
    orik::test::TempDir temp;
    const fs::path& work = temp.path();
    install_linter_stub(work / "bin");
    fmt::print("{:>8} {:>9} {:>10} {:>10} {:>10} {:>10} {:>10}\n", "files", "MB", "app ms", "skill ms", "comp. ms",
               "pack ms", "cat ms");
    for (int files : {1000, 20000}) {
        fs::path root = work / fmt::format("pkg{}", files);
        make_package(root, files);
        Manifest manifest = Manifest::read_from(root);
        // The temporary returned by open_dir lives until the end of this statement, which keeps
        // the descriptor open during the call.
        auto collected = orik::core::tarball::collect_files(orik::open_dir(root).get(), manifest);
        Totals t = totals(root, collected);

        std::vector<double> lint;
        for (const char* type : kTypes) {
            // A copy, so that the type set here does not carry over to the manifest used for
            // collecting and for time_families.
            Manifest typed = manifest;
            typed.json["type"] = type;
            lint.push_back(best_of_three([&] {
                auto findings = orik::core::lint::run_pre_publish(root, typed);
                if (findings.size() > 1000000) std::abort();
            }));
        }
        // quiet holds only the descriptor's number, so root_dir has to stay open until the last
        // pack and cat run.
        orik::UniqueFd root_dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        orik::ProcessOptions quiet;
        quiet.cwd_fd = root_dir.get();
        quiet.capture_stdout = true;
        quiet.capture_stderr = true;
        quiet.null_stdin = true;
        double pack = best_of_three([&] {
            // The archive goes beside the package, not into it, so a later run does not find the
            // previous output among its files.
            auto r = orik::run_process({binary, "pkg", "pack", "--json", "--out", (work / "out.tgz").string()}, quiet);
            if (!r.success()) {
                fmt::print(stderr, "pkg pack failed: {}\n", r.err);
                std::exit(1);
            }
        });
        {
            // The enclosing block closes the stream, so the whole list is on disk before xargs
            // reads it.
            std::ofstream list(work / "list.txt");
            // Paths are relative to the package root, which is the child's working directory.
            // xargs splits on blanks, and the generated names contain none.
            for (const auto& p : collected) list << p << '\n';
        }
        double cat = best_of_three([&] {
            // The second "sh" fills $0, which makes the list path $1. The redirection keeps the
            // file contents out of the captured stdout, so no time goes into piping them back.
            auto r = orik::run_process({"sh", "-c", "xargs cat < \"$1\" > /dev/null", "sh", (work / "list.txt").string()},
                                       quiet);
            if (!r.success()) std::abort();
        });
        fmt::print("{:>8} {:>9.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f} {:>10.1f}\n", t.files, t.bytes / 1048576.0,
                   lint[0], lint[1], lint[2], pack, cat);
        if (files == 20000) per_family = time_families(root, manifest);
    }
    fmt::print("\nper family, 20,000 files (publish tree collected beforehand), ms:\n");
    for (const auto& [id, ms] : per_family) fmt::print("  {:>2} {:<20} {:>9.1f}\n", id.first, id.second, ms);
    return 0;
}
