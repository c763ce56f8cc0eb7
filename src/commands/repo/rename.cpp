/*
 * Sends a slug rename as one POST and sorts the answer three ways: a success prints its body, a
 * route the registry lacks prints a notice with an alternative, and anything else fails with hints
 * drawn from the answer.
 */
#include "commands/common.hpp"
#include "commands/repo/verbs.hpp"
#include "hints/error_map.hpp"
#include "output.hpp"

namespace orik::commands::repo {

void rename(RavuClient& client, const Rename& args) {
    JsonResponse answer = client.send_raw("POST", "/api/pages/" + common::pkg_path_segment(args.from) + "/rename",
                                          Json{{"to", args.to}});
    if (common::succeeded(answer.status)) {
        output::emit(answer.body);
        return;
    }
    // Tested before the general failure, so that a registry without this route does not lead to
    // the MAYBE_RENAMED hint below.
    if (common::route_missing(answer)) {
        common::print_unavailable(
            Json{{"from", args.from}, {"to", args.to}},
            "slug rename (POST /api/pages/:owner/:slug/rename) is not live on this registry yet",
            "to move ownership use `orik-wiki repo transfer`; a slug rename is tracked in the server backlog");
        return;
    }
    Hints hints = hints::error_map::from_response(answer.status, answer.body);
    // The suggested command asks for the new slug, since an earlier rename would have left the
    // page there.
    if (answer.status == 404)
        hints.push_back(Hint::info("MAYBE_RENAMED",
                                   fmt::format("if {} was already renamed, the old slug only 301s on reads; rename "
                                               "takes the CURRENT slug",
                                               args.from))
                            .with_cmd("orik-wiki page stats " + args.to));
    output::fail(output::failure_data(answer.status, answer.body), hints);
}

}  // namespace orik::commands::repo
