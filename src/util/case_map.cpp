/*
 * Maps the case of UTF-8 text through ICU. Both public functions hand their ICU mapper to
 * map_case, which repairs the input, opens a case map for the call and runs the mapper once, or
 * twice when the result outgrows the first buffer. An ICU failure is thrown as Error.
 */
#include "util/case_map.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper mapper) {
    std::string input = utf8_lossy(text);
    if (input.empty()) return input;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language-specific rules (Turkish dotless i and the like).
    std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) throw Error(std::string("case mapping unavailable: ") + u_errorName(status));
    // Measured after the repair, since replacing invalid bytes can change the length.
    auto length = static_cast<int32_t>(input.size());
    std::string out(input.size() + 16, '\0');
    int32_t needed = mapper(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(), length, &status);
    // On overflow ICU still returns the full length. Five U+0390 take 10 bytes, so the buffer has
    // 26, but their upper case needs 30. The status must be cleared, because ICU does nothing when
    // handed a failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<std::size_t>(needed));
        needed = mapper(map.get(), out.data(), needed, input.data(), length, &status);
    }
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw Error(std::string("case mapping failed: ") + u_errorName(status));
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

}  // namespace

std::string utf8_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }
std::string utf8_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

}  // namespace orik
