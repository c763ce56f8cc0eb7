#pragma once
// Replacing a module directory with a link to a checkout, kept apart so that
// a test can make the link step fail.
#include <filesystem>
#include <functional>

namespace orik::commands::pkg::author {

// Creates the symbolic link `link_path` pointing to `target`; fails with the
// context "symlinking {link_path} -> {target}".
void symlink(const std::filesystem::path& target, const std::filesystem::path& link_path);

using MakeLink = std::function<void(const std::filesystem::path& target, const std::filesystem::path& link_path)>;

// Puts a link to `target` where `module` is. Whatever was there (a directory,
// a file, an older link) is replaced only once the new link exists, and stays
// when making or moving the link fails. A pipe, socket or device at `module`
// is never replaced. Errors carry the context "symlinking {module} -> {target}".
void link_module_dir(const std::filesystem::path& module, const std::filesystem::path& target,
                     const MakeLink& make_link);

}  // namespace orik::commands::pkg::author
