/*
 * Decides which signing key to trust for a registry and checks package signatures against a key.
 * The first part reads a JSON object of pins, compares the pinned key id with the announced one,
 * and writes the file only when a registry gets a new pin. The second decodes the Base64 inputs,
 * rebuilds the signed message and lets OpenSSL verify it, turning each failed check into false.
 * The two parts share no state.
 */
#include "core/crypto.hpp"

#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "access/fs.hpp"
#include "access/place_error.hpp"
#include "access/put_in_place.hpp"
#include "access/regular_file.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/json_read.hpp"

namespace orik::core::crypto {
namespace {

constexpr std::size_t kRawKeySize = 32;
constexpr std::size_t kSpkiKeySize = 44;  // 12-byte DER prefix + raw key
constexpr std::size_t kSignatureSize = 64;

constexpr const char* kPinFile = "registry-keys.json";

// The result is an object in every case, so the caller can look up and assign members without
// checking. A read error, text that does not parse and valid JSON of another type, such as an
// array, all give an empty object.
Json load_pins(const PinFile& file) {
    std::optional<RegularFile> opened = RegularFile::try_open_in(file.dir, kPinFile);
    if (!opened) return Json::object();
    Json pins;
    try {
        pins = parse_or_discarded(read_to_end(opened->fd()));
    } catch (const Error&) {
        return Json::object();
    }
    return pins.is_object() ? pins : Json::object();
}

std::optional<RegistryKey> pinned_key(const Json& pins, const std::string& registry) {
    const Json* pin = read::member(pins, registry);
    std::optional<std::string> id = read::text(pin, "key_id");
    std::optional<std::string> key = read::text(pin, "public_key");
    // An entry lacking either text counts as no pin at all.
    if (!id || !key) return std::nullopt;
    return RegistryKey{std::move(*id), std::move(*key)};
}

}  // namespace

std::optional<RegistryKey> resolve_registry_key(const PinFile& file, const std::string& registry,
                                                const std::optional<RegistryKey>& fetched) {
    Json pins = load_pins(file);
    if (auto pin = pinned_key(pins, registry)) {
        // Returning the pin and not the fetched key means that a different public key announced
        // under the same id is not taken up.
        if (!fetched || fetched->key_id == pin->key_id) return pin;
        bail("registry signing key for {} changed (pinned {}, now {}). If this is intentional, delete {}; otherwise "
             "you may be under attack.",
             registry, pin->key_id, fetched->key_id, file.shown.string());
    }
    if (!fetched) return std::nullopt;

    // Assigning an existing member keeps its position; a new one is appended.
    pins[registry] = Json{{"key_id", fetched->key_id}, {"public_key", fetched->public_key}};
    // Through a temporary file and a rename: a crash mid-write must never leave
    // a truncated pin file, which would read as "no pin" and re-trust any key.
    with_context(fmt::format("writing key pin {}", file.shown.string()), [&] {
        const Place prefix{file.prefix, file.prefix_shown};
        on_place(Place{file.dir, file.shown.parent_path()},
                 [&] { replace_file_in(file.dir, kPinFile, dump_pretty(pins)); }, &prefix, true);
    });
    // Reached only once the pin is on disk: a failed write throws, so a new key is not handed out
    // unpinned.
    return fetched;
}

namespace {

bool verify_ed25519(std::string_view owner, std::string_view slug, std::string_view version,
                    std::string_view integrity, std::string_view signature, std::string_view public_key) {
    if (owner.empty() || integrity.empty() || signature.empty() || public_key.empty()) return false;

    auto key = base64_decode_strict(public_key);
    if (!key || (key->size() != kRawKeySize && key->size() != kSpkiKeySize)) return false;
    // Taking the last 32 bytes serves both forms: a 44-byte key starts at offset 12, a raw one at
    // offset 0.
    std::string raw = key->substr(key->size() - kRawKeySize);

    auto sig = base64_decode_strict(signature);
    if (!sig || sig->size() != kSignatureSize) return false;

    // The smart pointers release the key and the context on every return below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()),
                                    raw.size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest named here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;

    // These bytes must equal what the signer signed, down to the two newlines and the absence of
    // one at the end.
    std::string message = fmt::format("orikpkg-sig-v1\n{}/{}@{}\n{}", owner, slug, version, integrity);
    // Ed25519 is verified in one call over the whole message. Comparing with 1 matters, since
    // errors can return negative values, which would count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool verify_signature(std::string_view owner, std::string_view slug, std::string_view version,
                      std::string_view integrity, std::string_view signature, std::string_view public_key) {
    // Kept in a variable so that the queue is cleared after every outcome, the early returns
    // included.
    bool valid = verify_ed25519(owner, slug, version, integrity, signature, public_key);
    // A refused key or signature leaves entries in the thread's OpenSSL error
    // queue; clear them so a later TLS call does not report them as its own.
    ERR_clear_error();
    return valid;
}

}  // namespace orik::core::crypto
