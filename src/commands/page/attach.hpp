#pragma once
// Attachments: local images, videos and other files stored in a page's
// attachment store, and their Markdown embedding in issue and pull-request
// texts. `seg` is always the page's path segment (common::pkg_path_segment).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace orik {
class RavuClient;
}

namespace orik::commands::attach {

// Accepted extensions per kind, lower-case, in the order messages list them.
inline constexpr std::array<std::string_view, 5> IMAGE_EXTENSIONS = {"png", "jpg", "jpeg", "webp", "gif"};
inline constexpr std::array<std::string_view, 5> VIDEO_EXTENSIONS = {"mp4", "webm", "mov", "m4v", "mkv"};
inline constexpr std::array<std::string_view, 33> FILE_EXTENSIONS = {
    "log",       "txt",       "md",        "json",      "yaml", "yml",  "toml", "ini",  "csv",  "tsv", "xml",
    "patch",     "diff",      "zip",       "gz",        "tgz",  "tar",  "kicad_sym", "kicad_mod", "kicad_sch",
    "kicad_pcb", "kicad_pro", "lbr",       "glb",       "gltf", "step", "stp",  "stl",  "obj",  "pdf", "hex",
    "uf2",       "map"};

// The part content type of an image path ("image/png"); nothing for other files.
std::optional<std::string> mime_for(std::string_view path);

// Uploads one local file and returns the registry's answer (its "url" is the
// attachment's address). Refuses unlisted types and files over their kind's
// cap before sending anything; a registry refusal prints the error envelope
// and ends the process.
Json upload(RavuClient& client, const std::string& seg, const std::string& path);

// The presign, PUT, confirm road of `upload` for a video already read.
Json upload_video(RavuClient& client, const std::string& seg, const std::string& name, const std::string& bytes);

// Uploads each image in order and appends "![stem](url)" to `text` (blank
// text counts as none), pieces separated by one blank line.
std::string embed_images(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                         const std::vector<std::string>& images);
// One step of embed_images.
std::string embed_image(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                        const std::string& image);
// The same for other files, as "[name](url)" links.
std::string embed_files(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                        const std::vector<std::string>& files);

// The "owner/slug" whose attachment store receives a thread's uploads: the
// override as given, else the page named by the thread's view at `view_path`.
// `kind` names the thread in the error ("discussion", "PR").
std::string page_for_image(RavuClient& client, const std::optional<std::string>& page_override,
                           const std::string& view_path, std::string_view kind);

}  // namespace orik::commands::attach
