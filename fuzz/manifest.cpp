// The manifest as a package directory holds it: read from package.json, then
// validated, its fields read and changed, and written back.
#include "core/manifest.hpp"
#include "access/open_below.hpp"
#include "input.hpp"
#include "util/error.hpp"

using namespace orik;
namespace manifest = orik::core::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzz::scratch_dir();
    fuzz::write_input(dir / "package.json", data, size);
    manifest::Manifest m;
    try {
        m = manifest::Manifest::read_from(dir);
    } catch (const Error&) {
        return 0;
    }
    manifest::validate_local(m, open_dir(dir).get());
    m.slug();
    m.version();
    m.str_field("type");
    std::string text = m.to_json_string();
    // What was read is sent as it stands: the compact form reads back the same.
    FUZZ_CHECK(Json::parse(text) == m.json);
    m.set_str("version", "1.0.0");
    m.to_json_string();
    return 0;
}
