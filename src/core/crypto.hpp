#pragma once
// The registry's signing key, pinned per registry on first use, and the
// Ed25519 check of package signatures.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orik::core::crypto {

struct RegistryKey {
    std::string key_id;      // the registry's name for the key; the only part compared
    std::string public_key;  // Ed25519 public key, standard padded Base64
};

// Where the pins are kept: the file "registry-keys.json" of the prefix's
// cache, the open directory `dir`; `shown` is its path as messages give it.
// A refusal to write it covers the prefix (open as `prefix`, shown as
// `prefix_shown`) where that is in the same hands.
struct PinFile {
    int dir = -1;
    std::filesystem::path shown;
    int prefix = -1;
    std::filesystem::path prefix_shown = {};
};

// The key to trust for `registry` (its base URL, the pin's key), given the key
// it just announced (`fetched`, nullopt when none could be fetched):
//   no pin, nothing fetched      -> nullopt
//   no pin, fetched              -> the fetched key, pinned (file rewritten)
//   pin, nothing fetched         -> the pinned key
//   pin, same key_id fetched     -> the pinned key (the pinned public_key)
//   pin, other key_id fetched    -> error "registry signing key for ... changed ..."
// A pin file that is missing, malformed or no regular file of its own (a
// link) counts as empty. A failed pin write fails with "writing key pin
// <path>: <system error>".
std::optional<RegistryKey> resolve_registry_key(const PinFile& pins, const std::string& registry,
                                                const std::optional<RegistryKey>& fetched);

// True only when `signature` (Base64, 64 bytes) is a valid Ed25519 signature of
// "orikpkg-sig-v1\n<owner>/<slug>@<version>\n<integrity>" under `public_key`
// (Base64 of the raw 32-byte key, or of its 44-byte SubjectPublicKeyInfo form).
// Never fails: every problem is false.
bool verify_signature(std::string_view owner, std::string_view slug, std::string_view version,
                      std::string_view integrity, std::string_view signature, std::string_view public_key);

}  // namespace orik::core::crypto
