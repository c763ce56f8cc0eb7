/*
 * Builds hints and turns them into the two forms a user sees, a JSON object and escaped text
 * lines. A hint starts with its level, code and message, from the constructor or a level factory,
 * then gains optional fields through chained builders. The two forms name levels differently: info
 * reads "info" in JSON but "hint" in text. The data field appears in the JSON form alone.
 */
#include "hints/hint.hpp"

#include "util/utf8.hpp"

namespace orik {

const char* json_name(HintLevel level) {
    switch (level) {
        case HintLevel::info: return "info";
        case HintLevel::warn: return "warn";
        case HintLevel::error: return "error";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return "info";
}

const char* label(HintLevel level) {
    switch (level) {
        case HintLevel::info: return "hint";
        case HintLevel::warn: return "warning";
        case HintLevel::error: return "error";
    }
    return "hint";
}

Hint::Hint(HintLevel level_, std::string code_, std::string message_)
    : level(level_), code(std::move(code_)), message(std::move(message_)) {}

Hint Hint::info(std::string code, std::string message) { return {HintLevel::info, std::move(code), std::move(message)}; }
Hint Hint::warn(std::string code, std::string message) { return {HintLevel::warn, std::move(code), std::move(message)}; }
Hint Hint::error(std::string code, std::string message) { return {HintLevel::error, std::move(code), std::move(message)}; }

Hint Hint::with_action(std::string text) && {
    action = std::move(text);
    return std::move(*this);
}
Hint Hint::with_cmd(std::string text) && {
    cmd = std::move(text);
    return std::move(*this);
}
Hint Hint::with_data(Json value) && {
    data = std::move(value);
    return std::move(*this);
}
// The copy is a temporary, so this call selects the && overload above instead of recursing, and
// the hint it was called on stays unchanged.
Hint Hint::with_action(std::string text) const& { return Hint(*this).with_action(std::move(text)); }
Hint Hint::with_cmd(std::string text) const& { return Hint(*this).with_cmd(std::move(text)); }
Hint Hint::with_data(Json value) const& { return Hint(*this).with_data(std::move(value)); }

Json Hint::to_json() const {
    Json j = Json::object();
    j["level"] = json_name(level);
    j["code"] = code;
    j["message"] = message;
    if (action) j["action"] = *action;
    if (data) j["data"] = *data;
    if (cmd) j["cmd"] = *cmd;
    return j;
}

std::string Hint::render_human() const {
    // Codes, messages and commands often come from registry answers: on a
    // terminal they must read as text, never act as control sequences.
    std::string text = std::string(label(level)) + " [" + escape_controls(code) + "]: " + escape_controls(message);
    // Each field is escaped by itself, so the line breaks and markers added here are left out of
    // the escaping.
    if (action) text += "\n  -> " + escape_controls(*action);
    if (cmd) text += "\n  $ " + escape_controls(*cmd);
    return text;
}

}  // namespace orik
