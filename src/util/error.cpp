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

Error& Error::with_refusal(std::shared_ptr<const Refusal> refusal, std::string told) {
    // One told anew in place of another stands where that one stood.
    if (!refusal_) refusal_is_cause_ = chain_.back().empty();
    refusal_ = std::move(refusal);
    told_ = std::move(told);
    rebuild();
    return *this;
}

Error& Error::with_refusal_of(const Error& cause) {
    if (cause.refusal_) with_refusal(cause.refusal_, cause.told_);
    return *this;
}

Error Error::as_one(const std::string& outer) const {
    const std::string own = message();
    Error one(own.empty() ? outer : outer + ": " + own);
    one.errno_ = errno_;
    one.with_refusal_of(*this);
    one.refusal_is_cause_ = refusal_is_cause_;
    one.rebuild();
    return one;
}

std::string Error::message() const {
    std::string text;
    for (const std::string& part : chain_) {
        if (part.empty()) continue;
        if (!text.empty()) text += ": ";
        text += part;
    }
    return text;
}

void Error::rebuild() {
    text_ = message();
    if (!refusal_) return;
    // A refusal that is the whole failure (no message of its own) is its
    // innermost cause; one that explains a failure follows what failed.
    const char* between = !refusal_is_cause_ ? "; " : text_.empty() ? "" : ": ";
    text_ += between + told_;
}

std::string os_error(int errnum) {
    return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

void throw_errno(int errnum) { throw Error::system(errnum); }

}  // namespace orik
