#include "hints/catalog.hpp"

#include <fmt/format.h>

namespace orik::hints::catalog {

Hints from_success_body_with(const Json& body, const std::optional<std::string>& reference) {
    Hints out;
    if (body.is_object()) {
        auto code = body.find("code");
        auto hint = body.find("hint");
        if (code != body.end() && code->is_string() && hint != body.end() && hint->is_string())
            out.push_back(Hint::info(code->get<std::string>(), hint->get<std::string>()));
    }
    for (auto& h : from_hints_array(body, reference)) out.push_back(std::move(h));
    return out;
}

Hints from_hints_array(const Json& body, const std::optional<std::string>&) {
    Hints out;
    if (!body.is_object()) return out;
    auto arr = body.find("hints");
    if (arr == body.end() || !arr->is_array()) return out;
    for (const Json& el : *arr) {
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!el.is_object()) return std::nullopt;
            auto it = el.find(key);
            if (it == el.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        std::string level = text("level").value_or("");
        HintLevel lv = level == "warn" || level == "warning" ? HintLevel::warn
                       : level == "error"                   ? HintLevel::error
                                                            : HintLevel::info;
        Hint h(lv, text("code").value_or("SERVER_HINT"), text("message").value_or(text("hint").value_or("")));
        if (auto a = text("action")) h.action = *a;
        if (auto c = text("cmd")) h.cmd = *c;
        if (el.is_object() && el.contains("data")) h.data = el["data"];
        out.push_back(std::move(h));
    }
    return out;
}

Hint whoami_context(const std::optional<std::string>& user, const Json& orgs) {
    std::vector<std::string> names;
    if (orgs.is_array()) {
        for (const Json& el : orgs) {
            std::string name;
            if (el.is_string()) {
                name = el.get<std::string>();
            } else if (el.is_object()) {
                for (const char* key : {"name", "handle", "slug"}) {
                    auto it = el.find(key);
                    if (it != el.end() && it->is_string()) {
                        name = it->get<std::string>();
                        break;
                    }
                }
            }
            if (!name.empty()) names.push_back(std::move(name));
        }
    }
    std::string who = user.value_or("you");
    Json data = {{"orgs", names}};
    if (names.empty())
        return Hint::info("WHOAMI_CONTEXT", fmt::format("authenticated as {}; no org memberships", who))
            .with_data(std::move(data));
    return Hint::info("WHOAMI_CONTEXT", fmt::format("authenticated as {}; member of {} org(s): {}", who,
                                                    names.size(), fmt::join(names, ", ")))
        .with_action("publish or own pages under one with --org <name>")
        .with_data(std::move(data));
}

}  // namespace orik::hints::catalog
