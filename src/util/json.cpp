#include "util/json.hpp"

#include <cstdio>
#include <memory>
#include <optional>

#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/json_builder.hpp"

namespace orik {

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Takes the serializer's text and writes it out in large pieces, so that a
// long document is never held whole (pretty text of a deeply nested value
// runs to a hundred times its compact size).
class StreamOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit StreamOutput(std::FILE* stream) : stream_(stream) { buffer_.reserve(kPiece); }
    void write_character(char c) override {
        buffer_.push_back(c);
        if (buffer_.size() >= kPiece) flush();
    }
    void write_characters(const char* s, std::size_t length) override {
        if (buffer_.size() + length > kPiece) flush();
        if (length >= kPiece) std::fwrite(s, 1, length, stream_);
        else buffer_.append(s, length);
    }
    void flush() {
        std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kPiece = 64 << 10;
    std::FILE* stream_;
    std::string buffer_;
};

}  // namespace

void write_pretty(std::FILE* stream, const Json& value, unsigned indent) {
    auto output = std::make_shared<StreamOutput>(stream);
    nlohmann::detail::serializer<Json> serializer(output, ' ', Json::error_handler_t::replace);
    serializer.dump(value, true, false, 2, indent);
    output->flush();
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

Json* OrderedBuilder::place(Json v) {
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
