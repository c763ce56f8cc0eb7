#include "commands/thread_uploads.hpp"

#include "commands/common.hpp"
#include "commands/page/attach.hpp"

namespace orik::commands::thread_uploads {

std::optional<std::string> embed(RavuClient& client, const std::string& segment, std::optional<std::string> text,
                                 const std::vector<std::string>& images, const std::vector<std::string>& files) {
    if (!images.empty()) text = attach::embed_images(client, segment, text, images);
    if (!files.empty()) text = attach::embed_files(client, segment, text, files);
    return text;
}

std::string append(RavuClient& client, const std::optional<std::string>& page, const std::string& view_path,
                   std::string_view kind, std::string text, const std::vector<std::string>& images,
                   const std::vector<std::string>& files) {
    if (images.empty() && files.empty()) return text;
    std::string segment = common::pkg_path_segment(attach::page_for_image(client, page, view_path, kind));
    return *embed(client, segment, std::move(text), images, files);
}

}  // namespace orik::commands::thread_uploads
