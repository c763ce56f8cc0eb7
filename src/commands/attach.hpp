#pragma once
// PLACEHOLDER until the attachment module lands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orik {
class RavuClient;
}

namespace orik::commands::attach {

std::string embed_images(RavuClient& client, const std::string& segment, std::optional<std::string> text,
                         const std::vector<std::string>& images);
std::string embed_files(RavuClient& client, const std::string& segment, std::optional<std::string> text,
                        const std::vector<std::string>& files);
std::string page_for_image(RavuClient& client, const std::optional<std::string>& page, const std::string& view_path,
                           std::string_view kind);

// `text` with the uploads of a thread's images, then its files, appended;
// unchanged (and nothing sent) when there are none.
std::string append_attachments(RavuClient& client, const std::optional<std::string>& page,
                               const std::string& view_path, std::string_view kind, std::string text,
                               const std::vector<std::string>& images, const std::vector<std::string>& files);

}  // namespace orik::commands::attach
