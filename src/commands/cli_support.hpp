#pragma once
// Building blocks for the command-line definitions. Only the parser files
// include this (CLI11 is heavy to compile).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace orik::commands::cli {

// A verb (or group) below `parent`.
CLI::App* verb(CLI::App& parent, const std::string& name, const std::string& about);

// An on/off flag; repeating it on one level is a usage error, and "--x=false" is refused.
CLI::Option* flag(CLI::App& app, const std::string& names, bool& target, const std::string& help);

// A text option taking one value; repeating it is a usage error.
CLI::Option* text(CLI::App& app, const std::string& names, std::optional<std::string>& target,
                  const std::string& help, const std::string& value_name);
CLI::Option* text(CLI::App& app, const std::string& names, std::string& target, const std::string& help,
                  const std::string& value_name);

// A whole non-negative number (decimal digits, optional "+"); "-1", "0x10" and
// overflowing values are refused rather than wrapped or read as octal/hex.
CLI::Option* count(CLI::App& app, const std::string& names, std::optional<std::uint64_t>& target,
                   const std::string& help, const std::string& value_name);

// A positional text argument.
CLI::Option* positional(CLI::App& app, const std::string& name, std::string& target, const std::string& help,
                        bool required = true);
CLI::Option* positional(CLI::App& app, const std::string& name, std::optional<std::string>& target,
                        const std::string& help);
CLI::Option* positionals(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                         const std::string& help);

// The verb that was chosen below `group`, or nullptr.
CLI::App* chosen(CLI::App& group);

}  // namespace orik::commands::cli
