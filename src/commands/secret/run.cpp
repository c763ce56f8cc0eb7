/*
 * Runs the verb held in the command variant against a page's secrets. List and rm are rows passed
 * to the routes code, which sends them and prints the answer. Set sends its row the same way but
 * prints an envelope of its own, so the registry's success body is not passed through whole.
 */
#include "commands/secret/secret.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "access/fs.hpp"
#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace orik::commands::secret {
namespace {

// Standard input to its end as UTF-8, without its trailing "\r"/"\n" bytes.
std::string read_value_from_stdin() {
    // Failures inside, whether from reading or from the encoding check, leave through this
    // wrapper, which ties them to the secret value and not to some other input.
    return with_context("reading secret value from stdin", [] {
        std::string text = read_to_end(STDIN_FILENO);
        // Invalid bytes are refused before a request exists, so nothing reaches the registry. The
        // check needs the complete text, as a character could be cut at a buffer's edge.
        if (!utf8_valid(text)) throw Error("stream did not contain valid UTF-8");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The newline that "echo" adds is gone by now, so "abc\n" is stored as "abc". Spaces and
        // inner line breaks are part of the secret. Empty input is no error here and yields an
        // empty value.
        return text;
    });
}

void set(const Set& args, RavuClient& client) {
    // The value lives only in this request: it is never printed, logged or
    // put into an error message.
    std::string value = args.value ? *args.value : read_value_from_stdin();
    // The value is moved into the body, so the local string must not be used after this call.
    JsonResponse response = routes::send(client, {.method = "POST",
                                                  .path = "/api/pages/{ref}/secrets",
                                                  .params = {{"ref", args.reference}},
                                                  .body = Json{{"name", args.name}, {"value", std::move(value)}}});
    if (!common::succeeded(response.status)) output::emit_error(response.status, response.body);
    const Json& answer = response.body;
    // The registry may answer without these fields. Then the secret is reported as "set" with a
    // null count, and the verb still succeeds.
    bool updated = false;
    Json count = nullptr;
    if (answer.is_object()) {
        if (auto it = answer.find("updated"); it != answer.end() && it->is_boolean()) updated = it->get<bool>();
        // Copied with whatever type the registry gave it, unlike the flag above, which must be a
        // boolean because it chooses the hint's wording.
        if (auto it = answer.find("count"); it != answer.end()) count = *it;
    }
    Json data = {{"ok", true}, {"name", args.name}, {"updated", updated}, {"count", std::move(count)}};
    output::emit(data, {Hint::info("SECRET_SET", fmt::format("secret '{}' {} (value not echoed)", args.name,
                                                             updated ? "updated" : "set"))});
}

}  // namespace

void run(const SecretCommand& command, RavuClient& client) {
    std::visit(Overloaded{
                   [&](const Set& v) { set(v, client); },
                   [&](const List& v) {
                       routes::run(client, {.method = "GET",
                                            .path = "/api/pages/{ref}/secrets",
                                            .params = {{"ref", v.reference}}});
                   },
                   [&](const Rm& v) {
                       routes::run(client, {.method = "DELETE",
                                            .path = "/api/pages/{ref}/secrets/{name}",
                                            .params = {{"ref", v.reference}, {"name", v.name}}});
                   },
               },
               command);
}

}  // namespace orik::commands::secret
