/*
 * Carries out the verbs on a page's secrets. Listing and removing are forwarded requests that the
 * routes code both sends and prints. Setting only borrows the sending half, because its output is
 * put together here from chosen fields of the answer. Its value comes from the command line or,
 * when absent there, from standard input read to the end.
 */
#include "commands/secret.hpp"

#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "commands/common.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/overloaded.hpp"
#include "util/utf8.hpp"

namespace orik::commands::secret {
namespace {

void set(const Set& args, RavuClient& client) {
    // The value lives only in this request: it is never printed, logged or
    // put into an error message.
    std::string value = args.value ? *args.value : read_value_from_stdin();
    JsonResponse response = routes::send(client, {.method = "POST",
                                                  .path = "/api/pages/{ref}/secrets",
                                                  .params = {{"ref", args.reference}},
                                                  .body = Json{{"name", args.name}, {"value", std::move(value)}}});
    // Any 2xx counts as success: 204 passes, while 199 and 300 take the error envelope.
    if (response.status < 200 || response.status > 299) output::emit_error(response.status, response.body);
    const Json& answer = response.body;
    // These defaults stand when the answer is not an object or lacks the fields: the hint then
    // says "set" and the count is printed as null. An "updated" that is not a boolean is ignored
    // too, since reading it as one would throw.
    bool updated = false;
    Json count = nullptr;
    if (answer.is_object()) {
        if (auto it = answer.find("updated"); it != answer.end() && it->is_boolean()) updated = it->get<bool>();
        if (auto it = answer.find("count"); it != answer.end()) count = *it;
    }
    Json data = {{"ok", true}, {"name", args.name}, {"updated", updated}, {"count", std::move(count)}};
    output::emit(data, {Hint::info("SECRET_SET", fmt::format("secret '{}' {} (value not echoed)", args.name,
                                                             updated ? "updated" : "set"))});
}

}  // namespace

std::string read_value_from_stdin() {
    return with_context("reading secret value from stdin", [] {
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // Zero means end of input; a short read does not, so the loop goes on until it sees
            // zero.
            if (n == 0) break;
            if (n < 0) {
                // A signal interrupted the read before it delivered anything, so it is repeated
                // and the text gathered so far is kept.
                if (errno == EINTR) continue;
                throw Error(os_error(errno));
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        // Checked on the whole text and not per chunk, because a multi-byte character may be split
        // across two reads.
        if (!utf8_valid(text)) throw Error("stream did not contain valid UTF-8");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Only line ends at the very end are gone: "abc\r\n\n" gives "abc", while inner line
        // breaks and trailing spaces stay. Input of nothing but line ends gives an empty value,
        // which is still sent. A value from the command line is not trimmed.
        return text;
    });
}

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
