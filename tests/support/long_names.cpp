/*
 * Makes names of 254 or 255 bytes by repeating one character and shifting it with leading ASCII
 * letters.
 */
#include "support/long_names.hpp"

namespace orik::test {
namespace {

std::string times(std::size_t n, const std::string& piece) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

std::vector<std::string> longest_names() {
    // For the euro sign, 3 bytes long, offset 100 falls on its second byte with no letter before
    // it, its first with one and its third with two.
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    return {
        times(255, "n"),
        times(127, e_acute),                 // 254 bytes
        "a" + times(127, e_acute),           // 255
        times(85, euro),                     // 255
        "a" + times(84, euro) + "b",         // 254
        "ab" + times(84, euro) + "c",        // 255
        times(63, smile) + "abc",            // 255
        "a" + times(63, smile) + "bc",       // 255
        "ab" + times(63, smile) + "c",       // 255
        "abc" + times(63, smile),            // 255
    };
}

}  // namespace orik::test
