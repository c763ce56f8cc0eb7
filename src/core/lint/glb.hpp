#pragma once
// What the lint learns from a binary glTF model: its size and the vertex
// count its JSON chunk declares. Only the 20-byte header and the JSON chunk
// are read, so a model of any size costs the same small read.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "access/regular_file.hpp"
#include "util/json.hpp"

namespace orik::core::lint::glb {

struct Model {
    std::uint64_t size = 0;                 // bytes, from the file's metadata
    std::optional<std::uint64_t> vertices;  // nullopt: unknown
};

// nullopt when the path is no regular file or cannot be read.
std::optional<Model> read_model(const std::filesystem::path& path);
// The same for an open file; nullopt when it cannot be read.
std::optional<Model> read_model(const RegularFile& file);

// The vertex count a glTF document declares: for each primitive of each mesh,
// the "count" of the accessor its "attributes"."POSITION" names. A primitive
// naming no usable accessor adds nothing, and the sum saturates instead of
// wrapping. nullopt when "accessors" or "meshes" is not an array.
std::optional<std::uint64_t> declared_vertices(const Json& gltf);

}  // namespace orik::core::lint::glb
