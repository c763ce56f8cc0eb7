#pragma once
// Uploads given beside the Markdown text of an issue, a reply or a pull-request
// comment: stored in the page's attachment store and appended to the text,
// images first, then other files, each in command-line order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orik {
class RavuClient;
}

namespace orik::commands::thread_uploads {

// `text` with the uploads to the page `segment` appended; unchanged (and
// nothing sent) when there are none.
std::optional<std::string> embed(RavuClient& client, const std::string& segment, std::optional<std::string> text,
                                 const std::vector<std::string>& images, const std::vector<std::string>& files);

// The same for an existing thread, whose page is `page` when given, else the
// one its view at `view_path` names (`kind` names the thread in a failure).
std::string append(RavuClient& client, const std::optional<std::string>& page, const std::string& view_path,
                   std::string_view kind, std::string text, const std::vector<std::string>& images,
                   const std::vector<std::string>& files);

}  // namespace orik::commands::thread_uploads
