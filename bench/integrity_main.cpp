// Hashes one file with core::integrity::sha256_file and prints the integrity
// string and the wall time in nanoseconds: "<integrity> <nanoseconds>".
#include <chrono>
#include <cstdio>

#include "core/integrity.hpp"
#include "util/error.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_integrity FILE\n");
        return 2;
    }
    try {
        auto start = std::chrono::steady_clock::now();
        std::string integrity = orik::core::integrity::sha256_file(argv[1]);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%s %lld\n", integrity.c_str(), static_cast<long long>(ns.count()));
    } catch (const orik::Error& e) {
        std::fprintf(stderr, "%s\n", e.text().c_str());
        return 1;
    }
}
