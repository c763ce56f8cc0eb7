#pragma once
// The process environment as the program reads it.
#include <filesystem>
#include <optional>
#include <string>

namespace orik {

// The variable's value when it is set and valid UTF-8; an unset variable and one
// whose value is not valid UTF-8 both read as nullopt. An empty value is a value.
std::optional<std::string> env_text(const char* name);

// The user's home directory: HOME when set and not empty, else the account's
// entry in the user database; nullopt when neither gives one.
std::optional<std::filesystem::path> home_dir();

}  // namespace orik
