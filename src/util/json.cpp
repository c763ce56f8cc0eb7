#include "util/json.hpp"

#include "util/error.hpp"
#include "util/fs.hpp"

namespace orik {

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool nests_too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Json parse_or_discarded(const std::string& text) {
    if (nests_too_deep(text)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

Json read_json_file(const std::filesystem::path& path) {
    std::string text = read_file(path);
    Json value = parse_or_discarded(text);
    if (value.is_discarded()) bail("parsing {}: not valid JSON", path.string());
    return value;
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
    write_file_atomic(path, dump_pretty(value) + "\n");
}

}  // namespace orik
