// Reading the advice a registry body carries about itself.
#include "hints/catalog.hpp"

#include "util/json_read.hpp"

namespace orik::hints::catalog {

namespace {

HintLevel level_named(const std::optional<std::string>& name) {
    if (name == "warn" || name == "warning") return HintLevel::warn;
    if (name == "error") return HintLevel::error;
    return HintLevel::info;
}

// The one hint an element of a "hints" array gives. Anything that is not an
// object has no members and so becomes an empty SERVER_HINT.
Hint element_hint(const Json& el, const Reference& reference) {
    auto code = read::text(el, "code");
    auto message = read::text(el, "message");
    if (!message) message = read::text(el, "hint");
    if (code)
        if (auto known = from_success_code(*code, read::member(el, "data"), message, reference)) return std::move(*known);
    Hint h(level_named(read::text(el, "level")), code.value_or("SERVER_HINT"), message.value_or(""));
    if (auto action = read::text(el, "action")) h.action = std::move(*action);
    if (auto cmd = read::text(el, "cmd")) h.cmd = std::move(*cmd);
    if (const Json* data = read::member(el, "data")) h.data = *data;
    return h;
}

}  // namespace

Hints from_success_body_with(const Json& body, const Reference& reference) {
    Hints out;
    if (auto code = read::text(body, "code")) {
        auto hint_text = read::text(body, "hint");
        if (auto known = from_success_code(*code, read::member(body, "data"), hint_text, reference))
            out.push_back(std::move(*known));
        else if (hint_text)
            out.push_back(Hint::info(std::move(*code), std::move(*hint_text)));
    }
    for (Hint& h : from_hints_array(body, reference)) out.push_back(std::move(h));
    return out;
}

Hints from_hints_array(const Json& body, const Reference& reference) {
    Hints out;
    const Json* arr = read::member(body, "hints");
    if (!arr || !arr->is_array()) return out;
    for (const Json& el : *arr) out.push_back(element_hint(el, reference));
    return out;
}

}  // namespace orik::hints::catalog
