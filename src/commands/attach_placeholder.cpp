/*
 * Stands in for the attachment functions without uploading anything: three of them fail on every
 * call, and append_attachments fails only when it is given an image or a file. The client is never
 * used.
 */
#include "commands/attach.hpp"

#include "util/error.hpp"

namespace orik::commands::attach {

// Relies on bail not returning, since no string is returned after it.
std::string embed_images(RavuClient&, const std::string&, std::optional<std::string>, const std::vector<std::string>&) {
    bail("attachments are not part of this build yet");
}
std::string embed_files(RavuClient&, const std::string&, std::optional<std::string>, const std::vector<std::string>&) {
    bail("attachments are not part of this build yet");
}
std::string page_for_image(RavuClient&, const std::optional<std::string>&, const std::string&, std::string_view) {
    bail("attachments are not part of this build yet");
}
std::string append_attachments(RavuClient&, const std::optional<std::string>&, const std::string&, std::string_view,
                               std::string text, const std::vector<std::string>& images,
                               const std::vector<std::string>& files) {
    // Text without attachments must still go through, so it comes back unchanged.
    if (images.empty() && files.empty()) return text;
    bail("attachments are not part of this build yet");
}

}  // namespace orik::commands::attach
