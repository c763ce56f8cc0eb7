// Reading a JSON answer within its memory cap: the text, decoded, then
// parsed into a tree whose cost is bounded as it is built.
#include <cstdint>
#include <string>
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
// A byte of text: itself, and twice in each of the string it decodes into
// and the parser's raw copy of its token, both grown by doubling.
constexpr std::uint64_t kPerByte = 5;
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

// Builds the tree while counting what it holds, and stops the parse once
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
        spent_ += in_hints_ ? kHintsCopies * (piece + kPerByte * bytes) : piece;
        over_ = spent_ > limit_;
        return !over_;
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
    std::uint64_t spent_;
    std::uint64_t limit_;
    bool over_ = false;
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
    // The text's bytes count from the start, but only a value parsed checks
    // the count: a text that is not JSON at all reads as text, however long.
    CountingBuilder builder(value, kPerByte * text.size(), cap);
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
