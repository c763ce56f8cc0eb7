/*
 * Reads the size of a binary glTF file and the vertex count its JSON chunk declares, without
 * looking at the geometry data. read_model checks the fixed header, loads the JSON chunk and
 * passes the parsed document to declared_vertices. Failing to open or read gives no model at all;
 * a file that is readable but not understood gives a model with its size and no vertex count.
 */
#include "core/lint/glb.hpp"

#include <limits>
#include <string>
#include <string_view>

#include "access/regular_file.hpp"

namespace orik::core::lint::glb {
namespace {

// The 12-byte file header plus the first chunk's 8-byte header: its length stands at offset 12 and
// its type at 16.
constexpr std::size_t kHeaderSize = 20;
constexpr std::string_view kMagic = "glTF";
constexpr std::string_view kJsonChunk = "JSON";

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended. The
    // bytes 10 01 00 00 give 0x110, or 272. The caller must ensure four bytes from `at`.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// A JSON integer of zero or more; floats such as 3.0 are not counts or indices.
std::optional<std::uint64_t> non_negative(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::uint64_t position_count(const Json& primitive, const Json& accessors) {
    const Json* attributes = member(primitive, "attributes");
    const Json* position = attributes ? member(*attributes, "POSITION") : nullptr;
    std::optional<std::uint64_t> index = position ? non_negative(*position) : std::nullopt;
    // The index comes from the file, so it is checked before use. Any missing or malformed step
    // counts as 0 vertices and does not spoil the total.
    if (!index || *index >= accessors.size()) return 0;
    const Json* count = member(accessors[static_cast<std::size_t>(*index)], "count");
    return count ? non_negative(*count).value_or(0) : 0;
}

}  // namespace

std::optional<std::uint64_t> declared_vertices(const Json& gltf) {
    const Json* accessors = member(gltf, "accessors");
    const Json* meshes = member(gltf, "meshes");
    if (!accessors || !accessors->is_array() || !meshes || !meshes->is_array()) return std::nullopt;
    std::uint64_t sum = 0;
    for (const Json& mesh : *meshes) {
        const Json* primitives = member(mesh, "primitives");
        if (!primitives || !primitives->is_array()) continue;
        for (const Json& primitive : *primitives) {
            std::uint64_t n = position_count(primitive, *accessors);
            // The sum stops at the maximum instead of wrapping to a small number. An accessor
            // shared by two primitives is counted for each: a count of 24 used twice adds 48.
            sum = n > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                         : sum + n;
        }
    }
    return sum;
}

std::optional<Model> read_model(const std::filesystem::path& path) {
    std::optional<RegularFile> file = RegularFile::try_open(path);
    if (!file) return std::nullopt;
    return read_model(*file);
}

std::optional<Model> read_model(const RegularFile& file) {
    Model model{file.size(), std::nullopt};
    if (model.size < kHeaderSize) return model;
    std::optional<std::string> header = file.read_at(0, kHeaderSize);
    if (!header) return std::nullopt;
    if (std::string_view(*header).substr(0, 4) != kMagic || std::string_view(*header).substr(16, 4) != kJsonChunk)
        return model;
    // The length is the file's own claim: check it against the real size, and
    // leave a chunk too large to hold in memory as unknown.
    std::uint64_t length = le32(*header, 12);
    // length is held in 64 bits, so adding the header size to a 32-bit claim cannot wrap. In a
    // file of 1000 bytes a claim of 980 just fits and 981 leaves the count unknown.
    if (length + kHeaderSize > model.size || length > kRegularFileCeiling) return model;
    std::optional<std::string> chunk = file.read_at(kHeaderSize, length);
    if (!chunk) return std::nullopt;
    Json gltf = parse_or_discarded(*chunk);
    if (!gltf.is_discarded()) model.vertices = declared_vertices(gltf);
    return model;
}

}  // namespace orik::core::lint::glb
