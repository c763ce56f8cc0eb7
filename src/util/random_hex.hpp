#pragma once
// Names nobody can guess, so nobody can have laid a file or a link at them in
// advance.
#include <string>

namespace orik {

// 64 random bits as 16 lower-case hexadecimal digits.
std::string random_hex();

}  // namespace orik
