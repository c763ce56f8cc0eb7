#pragma once
// Replacing a module directory with a link to a checkout, kept apart so that
// a test can make the link step fail.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "access/place_error.hpp"
#include "access/swap.hpp"

namespace orik::commands::pkg::author {

// Creates the symbolic link `name` in the open directory `dir` pointing to
// `target`; fails with the bare system error.
void symlink(const std::filesystem::path& target, int dir, const std::string& name);

using MakeLink = std::function<void(const std::filesystem::path& target, int dir, const std::string& name)>;

// Puts a link to `target` at the module `slug` of the owner directory whose
// stage is `stage`, through a swap there that keeps `record` (a session's
// record of the change): whatever was there (a directory, a file, an older
// link) is replaced only once the new link exists, and waits in the swap
// until the change is committed or undone; it stays as it was when making
// or moving the link fails. A pipe, socket or device at the module's name
// is never replaced. Errors carry the context "symlinking {module} ->
// {target}"; a refusal by the owner directory or the module there says
// whose it is and what to do, for `within` (the prefix) where that is in
// the same hands. The swap, placed.
std::unique_ptr<Swap> link_module_dir(SwapDir& stage, const std::string& slug, const std::filesystem::path& target,
                                      std::string record, const MakeLink& make_link, const Place* within = nullptr);

}  // namespace orik::commands::pkg::author
