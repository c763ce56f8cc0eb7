// The registry's success codes and the hint each one stands for.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "hints/catalog.hpp"
#include "util/json_read.hpp"

namespace orik::hints::catalog {

namespace {

// What a builder may draw on. It owns nothing: the pointer, reference and view must outlive the
// build call. `data` may be null, in which case the text lookups find nothing and the fallbacks
// apply.
struct Facts {
    const Json* data;
    const std::optional<std::string>& hint_text;
    std::string_view reference;  // "<owner>/<slug>" when none was given

    std::optional<std::string> text(std::string_view key) const { return read::text(data, key); }
    // The first of `keys` that is text, else `fallback`.
    std::string first_text(std::initializer_list<std::string_view> keys, std::string_view fallback) const {
        for (std::string_view key : keys)
            if (auto t = text(key)) return *t;
        return std::string(fallback);
    }
};

// Both names have defaults, so the hint is complete even without data. With only {"file":
// "docs.md"}, the message says readme.html is what renders and the docs.md change will not be
// visible.
Hint readme_shadowed(const Facts& f) {
    std::string edited = f.first_text({"file", "edited"}, "README.md");
    std::string rendered = f.first_text({"rendered_by", "render_path", "rendered"}, "readme.html");
    return Hint::warn("README_SHADOWED",
                      fmt::format("{} is what renders on the page, so your {} change will not be visible", rendered,
                                  edited))
        .with_action(fmt::format("edit {}, or delete it to fall back to {}", rendered, edited))
        .with_cmd(fmt::format("orik-wiki repo show {} {}", f.reference, rendered));
}

Hint repo_not_materialized(const Facts& f) {
    return Hint::warn("REPO_NOT_MATERIALIZED",
                      f.hint_text.value_or("published, but the browsable page repo (Files tab) did not build -- the "
                                           "release and install tarball are fine, but source won't render on the page"))
        .with_action("re-publish to rebuild the page repo; if it keeps failing, tell the wiki maintainers")
        .with_cmd("orik-wiki pkg publish");
}

Hint breadcrumbs_available(const Facts& f) {
    // A count that is absent, negative or not an integer selects the general sentence; zero is a
    // valid count and is printed as 0.
    auto n = read::count(read::member(f.data, "count"));
    return Hint::info("BREADCRUMBS_AVAILABLE",
                      n ? fmt::format("{} approved breadcrumb(s) point to related pages here", *n)
                        : std::string("this page has approved breadcrumbs to related pages"))
        .with_action("see what others linked here")
        .with_cmd(fmt::format("orik-wiki breadcrumb list {}", f.reference));
}

Hint discovery_preview(const Facts& f) {
    // Read as scalars because they are only printed: the number 2 and the string "2" give the same
    // text.
    auto rank = read::scalar(f.data, "your_rank");
    auto results = read::scalar(f.data, "results_returned");
    // The figures are used only as a pair. Rank 2 with 9 results reads "you rank #2 among 9
    // results"; if either is missing, the registry's text is used, then the general phrase.
    std::string message = rank && results
                              ? fmt::format("discovery preview: you rank #{} among {} results for your triggers",
                                            *rank, *results)
                              : f.hint_text.value_or("discovery preview for your triggers");
    Hint h = Hint::info("DISCOVERY_PREVIEW", std::move(message))
                 .with_action("drop generic triggers that collide; lean into the unique wins where you rank #1");
    // Copies the whole payload into the hint, so JSON output carries it even when the message
    // could not use the figures. Without a payload the field stays unset and to_json omits the
    // key.
    if (f.data) h.data = *f.data;
    return h;
}

// One code covers three situations, tested from most to least serious: the page's own hero is
// missing (an error), the manifest drifted while another file is served, and drift with no served
// file known. The order matters, since a missing page hero must be reported as an error even when
// "serving" is present.
Hint hero_declaration_dangling(const Facts& f) {
    std::string declared = f.first_text({"declared"}, "the declared hero");
    const Json* is_page_hero = read::member(f.data, "is_page_hero");
    // The type is checked before the read because get<bool> throws on other types; a string "true"
    // or a number 1 therefore falls through to the warnings.
    if (is_page_hero && is_page_hero->is_boolean() && is_page_hero->get<bool>())
        return Hint::error("HERO_DECLARATION_DANGLING",
                           fmt::format("the page's own hero ({}) exists in neither the tarball nor the page repo: "
                                       "nothing can compose the hero, and the page header is broken until it is "
                                       "restored",
                                       declared))
            .with_action("push the hero file back into the page repo, or re-pose it in Vista Forge and apply")
            .with_cmd(fmt::format("vista-forge pose {}", f.reference));
    // The served file is what makes a concrete action possible; the last case has none to name and
    // so carries neither action nor command.
    if (auto serving = f.text("serving"))
        return Hint::warn("HERO_DECLARATION_DANGLING",
                          fmt::format("hero declaration drifted: the manifest points at {}, which ships nowhere, "
                                      "while the page serves {}. Harmless, but worth syncing",
                                      declared, *serving))
            .with_action(fmt::format("point hero.path at {} (or drop the stale declaration)", *serving));
    return Hint::warn("HERO_DECLARATION_DANGLING",
                      fmt::format("hero declaration drifted: the manifest points at {}, which ships nowhere. "
                                  "Harmless, but worth syncing",
                                  declared));
}

// Pairs a registry code with the function that builds its hint.
struct SuccessCode {
    std::string_view code;
    Hint (*build)(const Facts&);
};

// Each builder writes its code into the hint itself, so a row's code and its builder's literal
// must be kept equal. A new code needs a builder and a row here.
constexpr SuccessCode SUCCESS_CODES[] = {
    {"README_SHADOWED", readme_shadowed},
    {"REPO_NOT_MATERIALIZED", repo_not_materialized},
    {"BREADCRUMBS_AVAILABLE", breadcrumbs_available},
    {"DISCOVERY_PREVIEW", discovery_preview},
    {"HERO_DECLARATION_DANGLING", hero_declaration_dangling},
};

}  // namespace

std::optional<Hint> from_success_code(std::string_view code, const Json* data,
                                      const std::optional<std::string>& hint_text, const Reference& reference) {
    // The match is exact, including case; an unknown code yields no hint rather than an error.
    auto row = std::find_if(std::begin(SUCCESS_CODES), std::end(SUCCESS_CODES),
                            [&](const SuccessCode& r) { return r.code == code; });
    if (row == std::end(SUCCESS_CODES)) return std::nullopt;
    // The temporary Facts lives until the builder returns, and the returned hint owns its strings,
    // so nothing refers back to it afterwards.
    return row->build(Facts{data, hint_text, reference ? std::string_view(*reference) : "<owner>/<slug>"});
}

}  // namespace orik::hints::catalog
