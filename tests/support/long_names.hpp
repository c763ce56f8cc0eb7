#pragma once
// File names at the length a file system allows (255 bytes), of 1- to 4-byte
// UTF-8 characters, placed so that a cut by bytes falls on every byte of a
// character somewhere.
#include <string>
#include <vector>

namespace orik::test {

std::vector<std::string> longest_names();

}  // namespace orik::test
