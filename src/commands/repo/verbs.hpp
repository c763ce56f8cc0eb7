#pragma once
// The verbs of `repo` that are more than one forwarded request, each in its
// own file, and the pieces of them that stand on their own.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/fwd.hpp"
#include "commands/repo/repo.hpp"

namespace orik::commands::repo {

void show(RavuClient& client, const Show& args);
void status(RavuClient& client, const std::string& reference);
void rename(RavuClient& client, const Rename& args);

// Files-only copy of the repository into `dir` (clone and pull).
void clone_into(RavuClient& client, const std::string& reference, const std::string& dir,
                const std::optional<std::string>& git_ref);

void push(RavuClient& client, const Push& args);

void download_archive(RavuClient& client, const Download& args);

// Push pieces.

// A local file to push: its path, and its bytes or why they could not be
// read.
struct LocalFile {
    std::filesystem::path path;
    std::string bytes = {};
    std::exception_ptr unread = {};
};

// Whether a trailing --files token is really the page reference.
bool looks_like_ref(const std::string& token);
// The repository path a pushed local path is uploaded under.
std::string repository_path(const std::filesystem::path& local);

// Download pieces.

// The file name the registry suggests, when it is safe to create here.
std::optional<std::string> server_file_name(const std::optional<std::string>& content_disposition);
// Where an incomplete archive is kept: the output path with ".zip.truncated".
std::string kept_path(const std::string& out);
// Whether the open file `file` starts like a ZIP archive and ends with its
// end record (its position is left alone).
bool zip_looks_complete(int file);

}  // namespace orik::commands::repo
