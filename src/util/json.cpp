#include "util/json.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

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
// runs to a hundred times its compact size). The C1 controls (U+0080 to
// U+009F) go out as "\u0080".."\u009f": a terminal that acts on 8-bit
// controls would act on their bytes, and the serializer escapes only C0.
// Its text is valid UTF-8, where the byte 0xC2 only ever leads a character,
// and every one from U+0080 to U+009F is 0xC2 and a byte of that range.
class StreamOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit StreamOutput(std::FILE* stream) : stream_(stream) { buffer_.reserve(kPiece + 8); }
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, std::size_t length) override {
        std::string_view rest(s, length);
        while (!rest.empty()) {
            if (lead_pending_) {
                lead_pending_ = false;
                auto next = static_cast<unsigned char>(rest.front());
                if (next >= 0x80 && next <= 0x9F) {
                    static constexpr char hex[] = "0123456789abcdef";
                    append({"\\u00", 4});
                    append({&hex[next >> 4], 1});
                    append({&hex[next & 0xF], 1});
                    rest.remove_prefix(1);
                    continue;
                }
                append(kLead);
            }
            std::size_t lead = rest.find(kLead);
            append(rest.substr(0, lead));
            if (lead == std::string_view::npos) break;
            lead_pending_ = true;
            rest.remove_prefix(lead + 1);
        }
    }
    // Writes out what is held; at the end of the text, a lead byte too.
    void flush() {
        if (lead_pending_) buffer_ += kLead;
        lead_pending_ = false;
        std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kPiece = 64 << 10;
    static constexpr std::string_view kLead = "\xC2";
    void append(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kPiece) {
            std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
            buffer_.clear();
        }
    }
    std::FILE* stream_;
    std::string buffer_;
    bool lead_pending_ = false;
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

}  // namespace orik
