/*
 * Fetches one file of a page's repository and writes its bytes to standard output. An answer
 * without success is reported as an error instead, with its body when that can be parsed and
 * otherwise with a bare "HTTP <status>".
 */
#include <cerrno>
#include <cstdio>

#include "commands/common.hpp"
#include "commands/repo/verbs.hpp"
#include "commands/routes.hpp"
#include "output.hpp"
#include "util/error.hpp"

namespace orik::commands::repo {

void show(RavuClient& client, const Show& args) {
    std::string path = routes::expand({.method = "GET",
                                       .path = "/api/pages/{ref}/files/{path}",
                                       .params = {{"ref", args.reference}, {"path", args.path}},
                                       .query = common::build_query({{"ref", args.git_ref}})});
    BytesResponse response = client.get_bytes(path);
    if (!common::succeeded(response.status)) {
        std::optional<Json> body = with_context("reading bytes from " + client.base_url() + path,
                                                [&] { return parse_answer(response.body); });
        output::emit_error(response.status, body ? *body : Json{{"error", fmt::format("HTTP {}", response.status)}});
    }
    // The file's own bytes, unchanged: a binary file must come out whole.
    const std::string& bytes = response.body;
    // Cleared so that an older error is not blamed for a failed write; EIO stands in when the
    // write sets none. The flush belongs to the check, as buffered bytes may fail only then.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        throw Error(os_error(errno ? errno : EIO)).context("writing the file to standard output");
}

}  // namespace orik::commands::repo
