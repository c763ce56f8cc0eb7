#pragma once
// Build digests: a reproducible SHA-256 of a build output, the same on every
// machine for the same content, so independent builders can vouch for it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orik::core::build_artifact {

struct BuildDigest {
    std::string sha256;   // 64 lowercase hex digits, no prefix
    std::uint64_t bytes;  // length of the canonical bytes
};

// The 64 lowercase hex digits of the SHA-256 of `bytes`. Never fails.
std::string bare_sha256(std::string_view bytes);

// A regular file digests as its own bytes. A directory digests as a canonical
// gzip-compressed tar of its regular files (sorted names, fixed modes, owners
// and times, symbolic links left out). Fails with
// "build output '<path>' does not exist: <system error>",
// "build output '<path>' is neither a file nor a directory",
// "tar path <name>: ..." for a name longer than 100 bytes, or the bare system error.
BuildDigest canonical_digest(const std::filesystem::path& path);
// The same for the build output open as `output` (an O_PATH descriptor
// too): what was found is what is digested, and everything below a
// directory is reached from it through no link. `shown` names it in messages.
BuildDigest canonical_digest(int output, const std::filesystem::path& shown);

}  // namespace orik::core::build_artifact
