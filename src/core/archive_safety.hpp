#pragma once
// Screening of package tarballs before anything is unpacked: no member and no
// link may point outside the directory the archive is unpacked into.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orik::core::archive_safety {

// Lists the gzip-compressed tarball with the system tar and fails when any
// member name, symbolic-link target or hard-link target could escape the
// package directory, when a member is a device or a named pipe, or when the
// members add up to more than 1 GiB:
//   "refusing to install unsafe tarball (path traversal / escaping link):\n  <problem>..."
// (at most five problems listed), "cannot inspect tarball <path>" when tar
// cannot list it, and that context over run_process's failure ("cannot
// start tar: <system error>") when tar cannot be started for either
// listing. Writes nothing.
void assert_safe_archive(const std::filesystem::path& tarball);
// The same for the open file `tarball`, which tar reads through that
// descriptor ("/proc/self/fd/<n>"), so what it lists is the file held,
// whatever is renamed where it was found; `shown` names it in messages.
void assert_safe_archive(int tarball, const std::filesystem::path& shown);

// Every problem the two listings of an archive show: `names` as `tar tzf`
// prints it, `verbose` as `tar --numeric-owner -tzvf` does in the C locale.
// The size problem, when there is one, comes first. The text is as tar
// printed it, from an archive anyone could have built.
std::vector<std::string> listing_problems(std::string_view names, std::string_view verbose);

// True for a path containing NUL, starting with "/" or "~", or with any
// "/"-separated piece exactly "..". The empty path is safe.
bool is_unsafe_archive_path(std::string_view path);

}  // namespace orik::core::archive_safety
