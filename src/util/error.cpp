#include "util/error.hpp"

#include <cstring>

namespace orik {

Error::Error(std::string message) {
    chain_.push_back(std::move(message));
    rebuild();
}

Error Error::system(int errnum) {
    Error e(os_error(errnum));
    e.errno_ = errnum;
    return e;
}

Error& Error::context(std::string outer) {
    chain_.insert(chain_.begin(), std::move(outer));
    rebuild();
    return *this;
}

Error& Error::with_advice(std::string advice) {
    advice_ = std::move(advice);
    return *this;
}

void Error::rebuild() {
    text_.clear();
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i) text_ += ": ";
        text_ += chain_[i];
    }
}

std::string os_error(int errnum) {
    return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

void throw_errno(int errnum) { throw Error::system(errnum); }

}  // namespace orik
