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

Json parse_or_discarded(const std::string& text) {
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
