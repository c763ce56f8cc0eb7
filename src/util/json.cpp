#include "util/json.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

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

namespace {

// Builds the value the library's own parser would, members in text order and
// a repeated key keeping its first place and its last value, but finds a
// large object's keys by hash: the library walks the whole object for every
// key it adds, so a state file of n packages took n² comparisons to read.
class OrderedBuilder {
public:
    explicit OrderedBuilder(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool key(std::string& k) {
        frames_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Below this many members a walk is as quick as a hash.
    static constexpr std::size_t kIndexFrom = 16;

    struct Frame {
        Json* value;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;
    };

    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        frames_.push_back({place(std::move(v)), {}, {}});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    Json* place(Json v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& f = frames_.back();
        if (f.value->is_array()) {
            auto& items = f.value->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        auto& members = f.value->get_ref<Json::object_t&>();
        std::optional<std::size_t> at;
        if (members.size() < kIndexFrom) {
            for (std::size_t i = 0; i < members.size() && !at; ++i)
                if ((members.begin() + i)->first == f.key) at = i;
        } else {
            if (f.index.empty())
                for (std::size_t i = 0; i < members.size(); ++i) f.index.emplace((members.begin() + i)->first, i);
            if (auto found = f.index.find(f.key); found != f.index.end()) at = found->second;
        }
        if (at) {
            Json& slot = (members.begin() + *at)->second;
            slot = std::move(v);
            return &slot;
        }
        if (!f.index.empty()) f.index.emplace(f.key, members.size());
        // The container's own append: the key is known to be new.
        members.emplace_back(std::move(f.key), std::move(v));
        return &members.back().second;
    }

    Json& root_;
    std::vector<Frame> frames_;
};

}  // namespace

Json parse_or_discarded(const std::string& text) {
    if (nests_too_deep(text)) return Json(Json::value_t::discarded);
    Json value;
    OrderedBuilder builder(value);
    if (!Json::sax_parse(text, &builder)) return Json(Json::value_t::discarded);
    return value;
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
