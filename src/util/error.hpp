#pragma once
// The one failure type of the program: a message plus the context added on
// the way up, printed outermost first and joined by ": ".
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orik {

struct Refusal;

class Error : public std::exception {
public:
    explicit Error(std::string message);
    // The failure of a system call, worded as os_error words it; the number
    // stays with it, so that a caller who knows the place it was made on can
    // name that place and say what to do (see access/place_error.hpp).
    static Error system(int errnum);

    // Adds an outer context message; returns *this so `throw e.context(..)` reads well.
    Error& context(std::string outer);

    // Messages from the outermost context to the root cause.
    const std::vector<std::string>& chain() const { return chain_; }
    const std::string& root_cause() const { return chain_.back(); }
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const { return text_; }
    // The system error number of an Error::system, kept through the context
    // added on the way up; 0 for any other failure.
    int system_errno() const { return errno_; }
    // The refusal the failure was told with (see access/refusal.hpp): the
    // place refused, whose it is and what to do, kept through the context
    // added on the way up, the text ending with it as `told`. Null for any
    // other failure.
    const Refusal* refusal() const { return refusal_.get(); }
    // Whether that refusal is the failure's innermost cause, told after the
    // messages that lead to it, rather than the explanation of a failure.
    bool refusal_is_cause() const { return refusal_is_cause_; }
    Error& with_refusal(std::shared_ptr<const Refusal> refusal, std::string told);
    // Takes over the refusal of `cause`, where it carries one: for a failure
    // told anew from the message of another.
    Error& with_refusal_of(const Error& cause);
    // The failure as one message, `outer` and then its own, keeping its
    // refusal: for a caller that quotes a failure's outermost message alone.
    Error as_one(const std::string& outer) const;
    // The messages alone, outermost first, joined by ": ": the text without
    // the refusal.
    std::string message() const;

private:
    void rebuild();
    std::vector<std::string> chain_;
    std::string text_;
    int errno_ = 0;
    std::shared_ptr<const Refusal> refusal_;
    std::string told_;
    bool refusal_is_cause_ = false;
};

template <class... Args>
[[noreturn]] void bail(fmt::format_string<Args...> format, Args&&... args) {
    throw Error(fmt::format(format, std::forward<Args>(args)...));
}

// Runs `body`; any failure leaving it gets `ctx` as its outer context.
// Foreign exceptions become an Error whose root is their what().
template <class F>
decltype(auto) with_context(const std::string& ctx, F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (Error& e) {
        e.context(ctx);
        throw;
    } catch (const std::exception& e) {
        throw Error(e.what()).context(ctx);
    }
}

// The message of a system error number, as strerror gives it with the code:
// "No such file or directory (os error 2)".
std::string os_error(int errnum);
// Fails with that message alone, for steps whose callers add the context.
[[noreturn]] void throw_errno(int errnum);

// How many of its problems a refusal names at the most: enough to act on,
// few enough to read.
inline constexpr std::size_t kProblemsShown = 5;

}  // namespace orik
