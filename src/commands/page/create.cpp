// `page create`: the wiki-bloat gate, then one POST.
#include <cstdio>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/verbs.hpp"
#include "core/lint/title.hpp"
#include "util/json_read.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::page {
namespace {

// Shorter than this, a reason is a placeholder ("todo", "new page"), not an
// answer to why no existing page fits.
constexpr std::size_t MIN_REASON_CHARS = 20;

// Title and version are sent each time, the title derived from the slug when none was given. Org
// and visibility are added only on request; otherwise the keys are absent, not null.
Json request_body(const Create& args) {
    Json body = {{"slug", args.slug},
                 {"type", args.type_},
                 {"title", args.title ? *args.title : core::lint::humanize_title(args.slug)},
                 {"brief", args.brief},
                 {"version", args.version}};
    if (args.org) body["org"] = *args.org;
    if (args.private_) body["visibility"] = "private";
    return body;
}

// Older registries drop "org" without a word; the page then sits under the
// caller's own handle.
Hints org_check(const Create& args, const Json& answer) {
    // No hint is due when no org was asked for or when the owner matches it exactly. An answer
    // without an owner counts as a mismatch.
    if (!args.org) return {};
    const Json* page = read::member(answer, "page");
    std::string owner = read::text(page, "owner").value_or("");
    if (owner == *args.org) return {};
    // The slug in the answer wins over the typed one, because the suggested command must name the
    // page as the registry stored it.
    std::string slug = read::text(page, "slug").value_or(args.slug);
    return {Hint::warn("ORG_NOT_APPLIED",
                       fmt::format("asked for org '{}' but the page was created under '{}' -- this registry silently "
                                   "ignored org (pre-org-support or rolled back)",
                                   *args.org, owner))
                .with_action("move it, then report the registry version")
                .with_cmd(fmt::format("orik-wiki repo transfer {}/{} --to-org {}", owner, slug, *args.org))};
}

}  // namespace

// The reason is judged before any request, so a refusal leaves nothing behind on the registry.
void create(const Create& args, RavuClient& client) {
    std::string reason(utf8_trim(args.because));
    // Counts characters, not bytes, and after trimming, so neither accents nor padding help: "
    // new page  " counts as 8 and is refused, while exactly 20 passes.
    if (utf8_length(reason) < MIN_REASON_CHARS)
        bail("--because must actually answer the wiki-bloat question: why is no EXISTING page the right home for this "
             "content? ('{}' does not). Search first (orik-wiki discover search -q \"...\"), and if a page already "
             "covers this ground, add to it instead of creating a sibling",
             reason);
    std::fprintf(stderr, "creating %s because: %s\n", args.slug.c_str(), reason.c_str());
    std::fputs("(the wiki-bloat rule: before creating anything, first find where it should already live)\n", stderr);
    // Flushed so the reason is out before the request, which may take a while.
    std::fflush(stderr);

    JsonResponse response = client.send_raw("POST", "/api/pages", request_body(args));
    common::finish(response, org_check(args, response.body));
}

}  // namespace orik::commands::page
