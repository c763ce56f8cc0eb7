/*
 * Computes SHA-256 digests with OpenSSL's EVP interface, from pieces, one string or an open file.
 * Both helper functions feed a Sha256 object through update and end with finish_hex, after which
 * that object takes no more input.
 */
#include "util/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "util/error.hpp"

namespace orik {

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
    // Also runs when the constructor throws, as ctx_ is already built by then; freeing null does
    // nothing.
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
        throw Error("SHA-256 is not available from the crypto library");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_->md, digest, &len);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * len);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0xa7 becomes "a" (10), then "7".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish_hex();
}

FileHash sha256_fd_hex(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // One large reusable block: few system calls, and the memory stays the
    // same whatever the file's size.
    std::vector<char> block(1 << 20);
    Sha256 hash;
    std::uint64_t size = 0;
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(os_error(errno));
        }
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
        // The size counts bytes really read from the descriptor's current position, so it matches
        // the digest even if the file changes length meanwhile.
        size += static_cast<std::uint64_t>(n);
    }
    return {hash.finish_hex(), size};
}

}  // namespace orik
