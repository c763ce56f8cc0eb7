// The reference helpers that turn what a user typed into request paths.
// Fields: reference, query value, repository file path.
#include "commands/common.hpp"
#include "input.hpp"
#include "util/error.hpp"

using namespace orik;
namespace common = orik::commands::common;

namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text an encoded piece stands for; fails the run on anything but
// unreserved bytes, the separators `allowed` lets through, and %XX in upper case.
std::string decode(std::string_view encoded, std::string_view allowed = {}) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            FUZZ_CHECK(i + 2 < encoded.size());
            int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
            FUZZ_CHECK(hi >= 0 && lo >= 0);
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            FUZZ_CHECK(unreserved(c) || allowed.find(c) != std::string_view::npos);
            out += c;
        }
    }
    return out;
}

// A reference split and encoded; each piece stands for the text it came from.
void check_reference(const std::string& reference) {
    common::SlugSpec parsed = common::parse_slug_spec(reference);
    FUZZ_CHECK(!parsed.version.empty());
    FUZZ_CHECK(parsed.name == reference || reference == parsed.name + "@" + parsed.version ||
               (reference == parsed.name + "@" && parsed.version == "latest"));

    auto [owner, rest] = common::split_ref(reference);
    FUZZ_CHECK((owner ? *owner + "/" + rest : rest) == reference);

    // Exactly one "/" stays unencoded, between owner and rest.
    std::string segment = common::pkg_path_segment(reference);
    if (owner) {
        auto slash = segment.find('/');
        FUZZ_CHECK(slash != std::string::npos);
        FUZZ_CHECK(decode(std::string_view(segment).substr(0, slash)) + "/" +
                       decode(std::string_view(segment).substr(slash + 1)) ==
                   reference);
    } else {
        FUZZ_CHECK(decode(segment) == reference);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 3);
    const std::string &reference = f[0], &value = f[1], &path = f[2];

    try {
        check_reference(reference);
    } catch (const Error&) {
        // Only a "." or ".." owner or slug is refused.
        FUZZ_CHECK(reference.find('.') != std::string::npos);
    }

    std::string query = common::build_query({{"q", value}, {"limit", std::nullopt}, {"sort", reference}});
    FUZZ_CHECK(query.starts_with("?q="));
    auto amp = query.find('&');
    FUZZ_CHECK(amp != std::string::npos && decode(query.substr(3, amp - 3)) == value);
    FUZZ_CHECK(query.substr(amp) == "&sort=" + common::percent_encode(reference));

    try {
        std::string encoded = common::encode_path_segments(path);
        FUZZ_CHECK(decode(encoded, "/") == path);
    } catch (const Error&) {
    }
    return 0;
}
