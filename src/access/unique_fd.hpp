#pragma once
// An open descriptor owned by one object and closed with it.
#include <unistd.h>

#include <utility>

namespace orik {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    // Whether it holds a descriptor: an open that failed leaves it empty.
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up unclosed, for a close whose failure counts.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace orik
