#include <cmath>
#include <utility>

#include "commands/admin/score.hpp"
#include "commands/common.hpp"
#include "util/error.hpp"
#include "util/number.hpp"

namespace orik::commands::admin {
namespace {

// A weight keeps the form it was typed in: whole numbers stay integers.
std::pair<std::string, Json> weight(const std::string& item) {
    auto eq = item.find('=');
    if (eq == std::string::npos) bail("--set expects key=value, got '{}'", item);
    std::string key = item.substr(0, eq);
    std::string text = item.substr(eq + 1);
    if (auto whole = parse_decimal_i64(text)) return {key, Json(*whole)};
    // Infinities and NaN have no JSON form; sent as null they would erase
    // the weight rather than set it.
    auto value = parse_decimal_float(text);
    if (!value || !std::isfinite(*value)) bail("weight '{}' must be a number, got '{}'", key, text);
    return {key, Json(*value)};
}

}  // namespace

routes::Route route(const Score& score) {
    // Sent as null, an infinite or NaN adjustment would not be a score at all.
    if (!std::isfinite(score.adjust)) bail("--adjust must be a finite number");
    auto [owner, slug] = common::split_ref(score.reference);
    Json body = {{"adjustment", score.adjust}};
    if (score.reason) body["reason"] = *score.reason;
    if (owner) body["owner"] = *owner;
    return {.method = "POST", .path = "/api/admin/pages/{slug}/score", .params = {{"slug", slug}}, .body = body};
}

routes::Route route(const Scoring& scoring) {
    if (scoring.set.empty()) return {.method = "GET", .path = "/api/admin/scoring"};
    Json weights = Json::object();
    for (const std::string& item : scoring.set) {
        auto [key, value] = weight(item);
        // A repeated key keeps its first place and takes the latest value.
        weights[key] = std::move(value);
    }
    return {.method = "PUT", .path = "/api/admin/scoring", .body = Json{{"weights", weights}}};
}

}  // namespace orik::commands::admin
