#pragma once
// Small helpers on qualified names, shared by the checker's files.
#include <string>

namespace path_calls {

// The last part of a qualified name: "read_file" of "orik::read_file".
inline std::string last_part(const std::string& name) {
    std::size_t at = name.rfind("::");
    return at == std::string::npos ? name : name.substr(at + 2);
}

// What qualifies it: "RegularFile" of "RegularFile::try_open", "" for none.
inline std::string owner_part(const std::string& name) {
    std::size_t at = name.rfind("::");
    return at == std::string::npos ? std::string() : name.substr(0, at);
}

}  // namespace path_calls
