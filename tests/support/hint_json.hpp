#pragma once
// Expected hints written as the JSON the printers produce.
#include <string>

#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::test {

inline Json hint(const char* level, const std::string& code, const std::string& message) {
    return Json{{"level", level}, {"code", code}, {"message", message}};
}
inline Json hint(const char* level, const std::string& code, const std::string& message, const std::string& action) {
    Json j = hint(level, code, message);
    j["action"] = action;
    return j;
}
inline Json with_cmd(Json j, const std::string& cmd) {
    j["cmd"] = cmd;
    return j;
}
// Adds "data" where a hint serialises it: after "action", before "cmd".
inline Json with_data(const Json& j, Json data) {
    Json out = Json::object();
    for (auto& [k, v] : j.items())
        if (k != "cmd") out[k] = v;
    out["data"] = std::move(data);
    if (j.contains("cmd")) out["cmd"] = j["cmd"];
    return out;
}
inline Json to_json(const Hints& hints) {
    Json arr = Json::array();
    for (const Hint& h : hints) arr.push_back(h.to_json());
    return arr;
}

}  // namespace orik::test
