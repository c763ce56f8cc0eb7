// The advice drawn from registry answers: the error map over any status and
// body, the success-code and hints-array rules, and the builders that read a
// body. Fields: status (two bytes), body, error text, page reference.
#include "hints/catalog.hpp"
#include "hints/error_map.hpp"
#include "input.hpp"
#include "output.hpp"

using namespace orik;
namespace catalog = orik::hints::catalog;
namespace error_map = orik::hints::error_map;

namespace {

// Both printed forms of every hint, as the printers make them.
void render(const Hints& hints) {
    for (const Hint& hint : hints) {
        dump_pretty(hint.to_json());
        std::string line = hint.render_human();
        // Registry text never reaches the terminal with its escape sequences intact.
        FUZZ_CHECK(line.find('\x1b') == std::string::npos);
    }
}

void render(const std::optional<Hint>& hint) {
    if (hint) render(Hints{*hint});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 4);
    std::uint16_t status = fuzz::status_of(f[0]);
    Json body = fuzz::registry_body(f[1]);
    catalog::Reference reference;
    if (!f[3].empty()) reference = f[3];

    render(error_map::from_response(status, body, reference));
    render(error_map::from_error(f[2]));
    render(output::error_hints(status, body));
    const Json* code = body.is_object() ? &body : nullptr;
    if (code && body.contains("code") && body["code"].is_string()) {
        const Json* details = body.contains("data") ? &body["data"] : nullptr;
        const auto& text = body["code"].get_ref<const std::string&>();
        render(error_map::from_code_table(text, details, status));
        render(error_map::from_server_code(text, details, status));
        render(catalog::from_success_code(text, details, f[2], reference));
    }
    render(catalog::from_success_body_with(body, reference));
    render(catalog::from_hints_array(body, reference));
    render(catalog::truncated_list(body, "orik-wiki discover popular"));
    render(catalog::search_sort_reveal(body, false));
    render(catalog::search_deprecated_reveal(body));
    render(catalog::changelog_deprecated_reveal(body));
    render(catalog::discussion_image(body));
    render(catalog::declare_deps(body, "app"));
    render(catalog::whoami_context(reference, body));
    return 0;
}
