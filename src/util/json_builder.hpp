#pragma once
// The builder every parse of the program goes through, for readers that
// watch a parse as it builds (a budget, say) and hand each event on to it.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/json.hpp"

namespace orik {

// Builds the value the library's own parser would, members in text order and
// a repeated key keeping its first place and its last value, but finds a
// large object's keys by hash: the library walks the whole object for every
// key it adds, so a state file of n packages took n² comparisons to read.
// Its members are the library's SAX events.
class OrderedBuilder {
public:
    explicit OrderedBuilder(Json& root) : root_(root) {}

    // Objects of at least this many members have their keys filed by hash
    // (below it a walk is as quick).
    static constexpr std::size_t kIndexFrom = 16;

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
    Json* place(Json v);

    Json& root_;
    std::vector<Frame> frames_;
};

}  // namespace orik
