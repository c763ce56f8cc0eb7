// Binary glTF models as the lint reads them: the header, then the JSON chunk.
#include "core/lint/glb.hpp"
#include "input.hpp"

namespace glb = orik::core::lint::glb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = orik::fuzz::scratch_dir() / "model.glb";
    orik::fuzz::write_input(path, data, size);
    std::optional<glb::Model> model = glb::read_model(path);
    // Any regular file is read; the size is the file's own, whatever the header claims.
    FUZZ_CHECK(model && model->size == size);
    glb::declared_vertices(orik::parse_or_discarded(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
