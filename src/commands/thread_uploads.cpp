/*
 * Hands the text back unchanged when no image or file is given, and fails through bail otherwise,
 * before any request is made.
 */
#include "commands/thread_uploads.hpp"

#include "util/error.hpp"

namespace orik::commands::thread_uploads {

// An absent text stays absent, so the caller can still tell it from an empty one.
std::optional<std::string> embed(RavuClient&, const std::string&, std::optional<std::string> text,
                                 const std::vector<std::string>& images, const std::vector<std::string>& files) {
    if (images.empty() && files.empty()) return text;
    bail("--image and --file are not part of this build yet");
}

std::string append(RavuClient&, const std::optional<std::string>&, const std::string&, std::string_view,
                   std::string text, const std::vector<std::string>& images, const std::vector<std::string>& files) {
    if (images.empty() && files.empty()) return text;
    bail("--image and --file are not part of this build yet");
}

}  // namespace orik::commands::thread_uploads
