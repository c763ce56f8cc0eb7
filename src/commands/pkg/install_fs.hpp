#pragma once
// File-system helpers shared by the installer's files. The installer passes
// file-system failures up with the system's own text and no context.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "util/error.hpp"

namespace orik::commands::pkg::install {

[[noreturn]] inline void throw_os(const std::error_code& ec) { throw Error(os_error(ec.value())); }

// Removes a file or tree without following symbolic links; failures are ignored.
inline void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// A name that stays one directory entry when joined to a path: not empty,
// not "." or "..", and without "/", "\\" or NUL.
inline bool plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

inline void create_dirs(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.empty()) return;
    std::filesystem::create_directories(path, ec);
    if (ec) throw_os(ec);
}

// Renames the staging directory to the module directory. A module directory
// already there is only moved aside until the new one is in, and is put back
// when that fails; the staging directory is removed on failure. Fails with the
// system error.
void move_into_place(const std::filesystem::path& staging, const std::filesystem::path& module);

}  // namespace orik::commands::pkg::install
