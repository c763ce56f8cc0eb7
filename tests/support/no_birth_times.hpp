#pragma once
// A file system that keeps no birth times (ext4 made with 128-byte inodes),
// for the cases that need one: mounted in a mount namespace of the calling
// child's own, so that it goes with that child.
#include <filesystem>

namespace orik::test {

// In a forked child only (see run_in_child): from now on `dir` is the root
// of a small such file system, its image kept in `image_dir`. False where
// that cannot be (not root, no loop devices, no mkfs.ext4).
bool mount_without_birth_times(const std::filesystem::path& dir, const std::filesystem::path& image_dir);

}  // namespace orik::test
