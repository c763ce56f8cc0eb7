#pragma once
// What the fuzz targets share: the input cut into fields, a scratch directory,
// the registry body as the client reads it, and the check that keeps an input
// which breaks an expectation. Any exception other than orik::Error that
// leaves a target is a finding too: the program must never fail that way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "util/json.hpp"
#include "util/utf8.hpp"

// A broken expectation of a target: abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace orik::fuzz {

// The input cut at NUL bytes into exactly `count` fields (missing ones empty);
// the last field keeps every byte after the cut before it, NULs included.
inline std::vector<std::string> fields(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    while (out.size() + 1 < count) {
        auto nul = rest.find('\0');
        out.emplace_back(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    out.emplace_back(rest);
    return out;
}

// A directory of this process's own under the temporary directory, made once
// (scripts/fuzz.sh points TMPDIR at a directory it removes afterwards).
inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("orik-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

// Writes the input as the file `path`. The old file is unlinked first: ext4
// flushes a file truncated and rewritten on close, which would slow every run
// down to the disk's pace.
inline void write_input(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::remove(path);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.flush());
}

// A registry answer's body as the client reads it: JSON when it is JSON,
// else the text under "raw".
inline Json registry_body(std::string_view text) {
    std::string decoded = utf8_lossy(text);
    Json parsed = parse_or_discarded(decoded);
    if (parsed.is_discarded()) return Json{{"raw", decoded}};
    return parsed;
}

// The first two bytes as an HTTP status, 0 to 65535.
inline std::uint16_t status_of(std::string_view field) {
    unsigned hi = field.size() > 0 ? static_cast<unsigned char>(field[0]) : 0;
    unsigned lo = field.size() > 1 ? static_cast<unsigned char>(field[1]) : 0;
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

}  // namespace orik::fuzz
