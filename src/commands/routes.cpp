/*
 * Turns a route row into one HTTP request and its printed answer. The path template is filled
 * first, then the request is sent, and the answer ends as an "unavailable" envelope or goes to the
 * common finishing step. Filling happens while the request's arguments are built, so a bad
 * template or value throws before anything is sent.
 */
#include "commands/routes.hpp"

#include "commands/common.hpp"
#include "util/error.hpp"

namespace orik::commands::routes {

std::string expand(const Route& route) {
    std::string out;
    std::string_view rest = route.path;
    while (!rest.empty()) {
        auto open = rest.find('{');
        if (open == std::string_view::npos) {
            out += rest;
            break;
        }
        // The search starts at the opening brace, so a stray "}" earlier in the text is copied
        // through. In "/api/shortcuts/{name}" open is 15 and close is 20, which gives the four
        // characters "name".
        auto close = rest.find('}', open);
        if (close == std::string_view::npos) bail("unterminated placeholder in route {}", route.path);
        out += rest.substr(0, open);
        std::string name(rest.substr(open + 1, close - open - 1));
        const std::string* value = nullptr;
        // There is no break, so when a name is listed twice the last value wins.
        for (const auto& [key, v] : route.params)
            if (key == name) value = &v;
        if (!value) bail("route {} has no value for {{{}}}", route.path, name);
        // A segment of "." or ".." would climb out of the route.
        if (name != "ref" && name != "path" && (*value == "." || *value == ".."))
            bail("invalid {} {:?}: a path segment cannot be \".\" or \"..\"", name, *value);
        // The placeholder's name picks the encoding: only "ref" and "path" may put a "/" into the
        // result, so a value under any other name stays one segment.
        if (name == "ref") out += common::pkg_path_segment(*value);
        else if (name == "path") out += common::encode_path_segments(*value);
        else out += common::percent_encode(*value);
        rest.remove_prefix(close + 1);
    }
    // The query goes on after the loop, so braces in it are not taken for placeholders and its
    // values must already be encoded.
    return out + route.query;
}

JsonResponse send(RavuClient& client, const Route& route) { return client.send_raw(route.method, expand(route), route.body); }

void run(RavuClient& client, const Route& route) {
    JsonResponse response = send(client, route);
    if (const auto& stub = route.unavailable) {
        // Tested before the answer is finished, because a route that is not deployed must not end
        // as an error. A row's own test replaces the common one entirely.
        bool missing = stub->missing ? stub->missing(response) : common::route_missing(response);
        if (missing) {
            common::print_unavailable(stub->data, stub->message, stub->action, stub->command);
            return;
        }
    }
    Hints hints;
    // The hint function runs on a successful answer only, so it need not cope with error bodies.
    if (route.hints && common::succeeded(response.status)) hints = route.hints(response.body);
    common::finish(response, std::move(hints));
}

}  // namespace orik::commands::routes
