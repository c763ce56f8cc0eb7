#pragma once
// SHA-256 through OpenSSL, as lowercase hex.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orik {

// Incremental SHA-256: feed any number of pieces, then take the hex digest once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // The 64 lowercase hex digits of everything fed so far.
    std::string finish_hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// The 64 lowercase hex digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

struct FileHash {
    std::string hex;      // 64 lowercase hex digits
    std::uint64_t size;   // bytes hashed
};

// Hashes what is left to read of the open file `fd` in large blocks with
// constant memory. Fails with the bare system error; callers name the file
// in their own context.
FileHash sha256_fd_hex(int fd);

}  // namespace orik
