#pragma once
// Verbs that only forward one request are rows of this shape; `run` sends a
// row and prints the answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ravu_client.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::routes {

// The values a path template is filled with, by placeholder name.
using Params = std::vector<std::pair<std::string, std::string>>;

// What a verb prints instead of an error while the registry has not deployed
// its route: an "unavailable" envelope, exit status 0.
struct Unavailable {
    Json data;
    std::string message;
    std::optional<std::string> action = std::nullopt;
    std::optional<std::string> command = std::nullopt;
    // The answers that mean "not deployed here"; unset: a 404 without "code".
    std::function<bool(const JsonResponse&)> missing = {};
};

struct Route {
    std::string_view method;
    // "{ref}" takes the page path segment of a reference (owner and slug
    // encoded apart, one "/" between them); "{path}" a repository file path
    // (each part encoded, the "/" kept); any other "{x}" takes its value
    // percent-encoded as one path segment.
    std::string_view path;
    Params params = {};
    // Appended to the filled path as it is ("?a=b&c=d" or empty).
    std::string query = {};
    std::optional<Json> body = std::nullopt;
    // The verb's own hints for a 2xx answer, given the answer.
    std::function<Hints(const Json&)> hints = {};
    std::optional<Unavailable> unavailable = std::nullopt;
};

// The path of a route with its placeholders filled and its query appended.
std::string expand(const Route& route);

// Sends the route's request; a transport failure is thrown.
JsonResponse send(RavuClient& client, const Route& route);

// Sends the route's request and prints the answer: the "unavailable" envelope
// when the route declares one and is missing, the answer with the verb's hints
// on 2xx, otherwise the error envelope (exit status 1).
void run(RavuClient& client, const Route& route);

}  // namespace orik::commands::routes
