#pragma once
// One piece of structured advice attached to a result.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orik {

enum class HintLevel : std::uint8_t { info, warn, error };

// "info" / "warn" / "error".
const char* json_name(HintLevel level);
// "hint" / "warning" / "error".
const char* label(HintLevel level);

struct Hint {
    HintLevel level = HintLevel::info;
    std::string code;
    std::string message;
    std::optional<std::string> action;
    std::optional<Json> data;
    std::optional<std::string> cmd;

    Hint(HintLevel level, std::string code, std::string message);
    static Hint info(std::string code, std::string message);
    static Hint warn(std::string code, std::string message);
    static Hint error(std::string code, std::string message);

    // Builders: each sets one optional field (replacing an earlier value).
    Hint with_action(std::string text) &&;
    Hint with_cmd(std::string text) &&;
    Hint with_data(Json value) &&;
    Hint with_action(std::string text) const&;
    Hint with_cmd(std::string text) const&;
    Hint with_data(Json value) const&;

    // Keys level, code, message, then action, data, cmd only when present.
    Json to_json() const;
    // "{label} [{code}]: {message}", then "\n  -> {action}" and "\n  $ {cmd}".
    std::string render_human() const;
};

using Hints = std::vector<Hint>;

}  // namespace orik
