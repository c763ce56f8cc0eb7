// Issue references as a user types them ("<owner>/<slug>#<number>" or an
// issue URL) and the request path each one becomes.
#include "commands/discussion/refs.hpp"
#include "commands/routes.hpp"
#include "input.hpp"
#include "util/error.hpp"

namespace discussion = orik::commands::discussion;
namespace routes = orik::commands::routes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ref = discussion::parse_issue_ref(text);
    if (!ref) return 0;
    FUZZ_CHECK(!ref->page.empty() && !ref->number.empty());
    FUZZ_CHECK(ref->number.find_first_not_of("0123456789") == std::string::npos);
    try {
        std::string path = routes::expand({.method = "GET",
                                           .path = "/api/pages/{ref}/issues/{number}",
                                           .params = {{"ref", ref->page}, {"number", ref->number}}});
        // Whatever the page holds, the number stays the last path segment.
        FUZZ_CHECK(path.ends_with("/issues/" + ref->number));
        FUZZ_CHECK(path.find_first_of("?#") == std::string::npos);
        // The HTTP layer resolves dot segments away, which would address another route.
        for (std::string_view dots : {"/./", "/../"}) FUZZ_CHECK((path + "/").find(dots) == std::string::npos);
    } catch (const orik::Error&) {
    }
    return 0;
}
