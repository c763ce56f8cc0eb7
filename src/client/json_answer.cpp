// Reading a JSON answer within its memory cap: the text, decoded, then
// parsed into a tree whose cost is counted as it is built.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "client/ravu_client.hpp"
#include "client/transfer.hpp"
#include "hints/hint.hpp"
#include "util/error.hpp"
#include "util/json_builder.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// The heap's block for a request of `bytes` (glibc, 64-bit): 8 bytes of
// header, rounded up to 16, never under 32.
constexpr std::uint64_t heap_block(std::uint64_t bytes) { return std::max<std::uint64_t>(32, (bytes + 8 + 15) & ~15ULL); }

// A text the parser grew a character at a time: up to 15 characters it
// lives in place, past that on the heap with a capacity doubled from 15.
std::uint64_t text_heap(std::size_t length) {
    if (length <= 15) return 0;
    std::uint64_t capacity = 15;
    while (capacity < length) capacity *= 2;
    return heap_block(capacity + 1);
}

// A container's storage, grown by doubling: every block it ever had counts,
// as the one it leaves and the one it moves to are both held at the move.
std::uint64_t growth(std::size_t count, std::uint64_t item) { return std::has_single_bit(count) ? count * item : 0; }

// What each piece of a tree costs on top of its text.
constexpr std::uint64_t kTextValue = heap_block(sizeof(std::string));
constexpr std::uint64_t kArrayValue = heap_block(sizeof(Json::array_t));
constexpr std::uint64_t kObjectValue = heap_block(sizeof(Json::object_t));
constexpr std::uint64_t kElement = sizeof(Json);
constexpr std::uint64_t kMember = sizeof(Json::object_t::value_type);
// A key the builder files by hash in a large object: the node with its
// copy of the key and its hash, and the node's share of the buckets.
constexpr std::uint64_t kFiledKey = heap_block(sizeof(void*) + sizeof(std::string) + 2 * sizeof(std::size_t)) + 16;
// Freeing a tree, the library moves each value's children onto a stack of
// its own, grown by doubling.
constexpr std::uint64_t kFreed = 2 * sizeof(Json);
// Every answer's top-level "hints" array becomes hints: a record per element
// in each of the two lists a refusal builds (the error map's and the
// catalogue's), both grown by doubling, each with its copy of what the
// element carries, so that everything inside counts three times.
constexpr std::uint64_t kHintRecords = 4 * sizeof(Hint);
constexpr std::uint64_t kHintCopies = 3;

// Builds the tree while counting what it costs, and stops the parse once
// the count passes the limit.
class CountingBuilder {
public:
    CountingBuilder(Json& root, std::uint64_t spent, std::uint64_t limit) : builder_(root), spent_(spent), limit_(limit) {}

    bool over() const { return over_; }

    bool null() { return value(0) && builder_.null(); }
    bool boolean(bool v) { return value(0) && builder_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return value(0) && builder_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(0) && builder_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) { return value(0) && builder_.number_float(v, s); }
    bool string(std::string& v) { return value(kTextValue + text_heap(v.size())) && builder_.string(v); }
    bool binary(Json::binary_t& v) { return value(heap_block(v.size())) && builder_.binary(v); }
    bool start_object(std::size_t n) { return open(true, kObjectValue) && builder_.start_object(n); }
    bool start_array(std::size_t n) { return open(false, kArrayValue) && builder_.start_array(n); }
    bool key(std::string& k) {
        Frame& f = frames_.back();
        ++f.count;
        std::uint64_t cost = text_heap(k.size()) + growth(f.count, kMember);
        std::uint64_t filed = kFiledKey + (k.size() > 15 ? heap_block(k.size() + 1) : 0);
        if (f.count <= OrderedBuilder::kIndexFrom) f.early_keys += filed;
        else cost += filed + (f.count == OrderedBuilder::kIndexFrom + 1 ? f.early_keys : 0);
        hints_key_ = frames_.size() == 1 && k == "hints";
        return charge(cost) && builder_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return builder_.end_object();
    }
    bool end_array() {
        frames_.pop_back();
        return builder_.end_array();
    }
    bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
        return builder_.parse_error(at, token, e);
    }

private:
    struct Frame {
        bool object = false;
        bool hints = false;  // the top-level "hints" array
        std::size_t count = 0;
        std::uint64_t early_keys = 0;  // what filing the first keys costs once the object grows past them
    };

    bool in_hints() const { return frames_.size() >= 2 && frames_[1].hints; }

    // `cost` is the tree's own, copied with the hints it lies in; `once` is not.
    bool charge(std::uint64_t cost, std::uint64_t once = 0) {
        spent_ += (in_hints() ? cost * kHintCopies : cost) + once;
        over_ = spent_ > limit_;
        return !over_;
    }

    // A value about to be placed in the innermost open container.
    bool value(std::uint64_t own) {
        std::uint64_t cost = own + kFreed;
        std::uint64_t once = 0;
        if (!frames_.empty()) {
            Frame& f = frames_.back();
            if (!f.object) cost += growth(++f.count, kElement);
            if (f.hints) once = kHintRecords;
        }
        return charge(cost, once);
    }

    bool open(bool object, std::uint64_t own) {
        bool hints = !object && hints_key_ && frames_.size() == 1;
        if (!value(own)) return false;
        frames_.push_back({.object = object, .hints = hints});
        return true;
    }

    OrderedBuilder builder_;
    std::vector<Frame> frames_;
    bool hints_key_ = false;
    std::uint64_t spent_;
    std::uint64_t limit_;
    bool over_ = false;
};

// The length of the longest token of the text: a string with its quotes and
// escapes, or a number. Besides the value it reads, the parser keeps each
// token's raw characters for its messages, in a buffer that only grows.
std::size_t longest_token(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (std::string_view("-+.0123456789eE").find(text[i]) != std::string_view::npos) {
            while (i < text.size() && std::string_view("-+.0123456789eE").find(text[i]) != std::string_view::npos) ++i;
        } else {
            ++i;
        }
        longest = std::max(longest, i - start);
    }
    return longest;
}

Error over_cap(std::uint64_t cap) {
    return Error(fmt::format("the answer would pass the {} cap for {} once parsed", size_text(cap), JSON_ANSWER_CAP.kind));
}

}  // namespace

std::optional<Json> parse_answer(std::string& text) {
    std::uint64_t cap = cap_bytes(JSON_ANSWER_CAP, test_body_cap());
    if (!utf8_valid(text)) {
        // Both texts are held while one is made from the other.
        if (text.size() + utf8_lossy_size(text) > cap) throw over_cap(cap);
        text = utf8_lossy(text);
    }
    if (nests_too_deep(text)) return std::nullopt;
    Json value;
    // The parser's raw copy of the longest token, grown by doubling, is held
    // to the end.
    CountingBuilder builder(value, text.size() + 2 * std::uint64_t{longest_token(text)}, cap);
    if (Json::sax_parse(text, &builder)) return value;
    if (builder.over()) throw over_cap(cap);
    return std::nullopt;
}

Json response_body(std::uint16_t status, std::string text) {
    if (text.empty()) return Json{{"status", status}};
    if (std::optional<Json> parsed = parse_answer(text)) return std::move(*parsed);
    Json raw = Json::object();
    raw["raw"] = std::move(text);
    return raw;
}

}  // namespace orik
