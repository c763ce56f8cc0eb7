// Reading a JSON answer within its memory cap: the text, decoded, then
// parsed into a tree whose cost is bounded as it is built.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ravu_client.hpp"
#include "client/transfer.hpp"
#include "util/error.hpp"
#include "util/json_builder.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// What each piece of an answer holds at most by the end of its parse, in
// this build. Storage moving as it grows and the freeing of the tree hold
// more for a moment, well within the room between the cap and what a
// command may take.
//
// A byte of text: itself, and, once the parser reaches it, twice in each of
// the string it decodes into and the parser's raw copy of its token, both
// grown by doubling.
constexpr std::uint64_t kPerByteHeld = 1;
constexpr std::uint64_t kPerByteRead = 4;
constexpr std::uint64_t kPerByte = kPerByteHeld + kPerByteRead;
// A value: its 16-byte slot twice over (the storage holding it doubles) and
// a block of its own of at most 48 bytes (a text's).
constexpr std::uint64_t kPerValue = 2 * 16 + 48;
// A member: its 32-byte key twice over (the storage holding it doubles; its
// value's slot counts with the value).
constexpr std::uint64_t kPerMember = 2 * 32;
// A member of a large object, filed by hash while the object is parsed: a
// 64-byte node and two 8-byte buckets (their number doubles).
constexpr std::uint64_t kPerFiledMember = 64 + 2 * 8;
// The top-level "hints" array is made into hints after the parse, a record
// per element in each list of them the program builds, with copies of what
// the element carries: up to eight times what its parse holds, so all that
// lies in it counts nine times over.
constexpr std::uint64_t kHintsCopies = 9;

// What a parse has cost so far, against its limit; once past it, it stays past.
class Meter {
public:
    explicit Meter(std::uint64_t limit) : limit_(limit) {}

    // Whether the count is still within the limit with `cost` added.
    bool charge(std::uint64_t cost) {
        spent_ += cost;
        over_ = over_ || spent_ > limit_;
        return !over_;
    }
    bool over() const { return over_; }

private:
    std::uint64_t spent_ = 0;
    std::uint64_t limit_;
    bool over_ = false;
};

// The text as the parser reads it, a byte at a time, each byte's copies
// counted as the parse reaches it: a text that shows itself no JSON a few
// bytes in has cost only those. Once the count passes the limit the text
// seems to end there, which ends the parse.
class MeteredText {
public:
    using char_type = char;

    MeteredText(std::string_view text, Meter& meter) : text_(text), meter_(&meter) {}

    std::char_traits<char>::int_type get_character() {
        if (at_ == text_.size() || !meter_->charge(kPerByteRead)) return std::char_traits<char>::eof();
        return std::char_traits<char>::to_int_type(text_[at_++]);
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    Meter* meter_;
};

// Builds the tree while counting what it holds, and stops the parse once
// the count passes the limit. The text, held whatever it is, counts from
// the first value on: the tree is built beside all of it, while a text
// that never becomes a tree reads as text, however long.
class CountingBuilder {
public:
    CountingBuilder(Json& root, Meter& meter, std::uint64_t text_bytes)
        : builder_(root), meter_(meter), text_held_(kPerByteHeld * text_bytes) {}

    bool null() { return value(0) && builder_.null(); }
    bool boolean(bool v) { return value(0) && builder_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return value(0) && builder_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(0) && builder_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) { return value(0) && builder_.number_float(v, s); }
    bool string(std::string& v) { return value(v.size()) && builder_.string(v); }
    bool binary(Json::binary_t& v) { return value(v.size()) && builder_.binary(v); }
    bool start_object(std::size_t n) { return open(false) && builder_.start_object(n); }
    bool start_array(std::size_t n) { return open(members_.size() == 1 && hints_key_) && builder_.start_array(n); }
    bool key(std::string& k) {
        hints_key_ = members_.size() == 1 && k == "hints";
        std::uint64_t cost = kPerMember;
        // Past its first members, an object has them all filed, then each new one.
        std::size_t count = ++members_.back();
        if (count > OrderedBuilder::kIndexFrom)
            cost += kPerFiledMember * (count == OrderedBuilder::kIndexFrom + 1 ? count : 1);
        return charge(cost, k.size()) && builder_.key(k);
    }
    bool end_object() { return close() && builder_.end_object(); }
    bool end_array() { return close() && builder_.end_array(); }
    bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
        return builder_.parse_error(at, token, e);
    }

private:
    // A piece of the tree and the `bytes` of text it decodes, which count
    // with the text, and again with each copy made of the hints it lies in.
    bool charge(std::uint64_t piece, std::uint64_t bytes) {
        std::uint64_t cost = in_hints_ ? kHintsCopies * (piece + kPerByte * bytes) : piece;
        return meter_.charge(cost + std::exchange(text_held_, 0));
    }

    bool value(std::uint64_t bytes) { return charge(kPerValue, bytes); }

    bool open(bool hints) {
        if (!value(0)) return false;
        members_.push_back(0);
        if (hints || in_hints_) ++in_hints_;
        return true;
    }
    bool close() {
        members_.pop_back();
        if (in_hints_) --in_hints_;
        return true;
    }

    OrderedBuilder builder_;
    std::vector<std::size_t> members_;  // of each container open, innermost last
    std::size_t in_hints_ = 0;          // containers open from the top-level "hints" array in
    bool hints_key_ = false;            // the last key was the top-level "hints"
    Meter& meter_;
    std::uint64_t text_held_;  // until the first value counts it
};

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
    Meter meter(cap);
    CountingBuilder builder(value, meter, text.size());
    // The library's own parser, handed the text through the meter: its
    // public entry points read a text only whole.
    bool parsed = nlohmann::detail::parser<Json, MeteredText>(MeteredText(text, meter), nullptr, true, false)
                      .sax_parse(&builder, true);
    // Past the limit the parse saw only part of the text, whatever it made of it.
    if (meter.over()) throw over_cap(cap);
    if (parsed) return value;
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
