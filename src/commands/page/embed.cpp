// Markdown embeds of uploaded attachments, for the texts of issues and pull
// requests.
#include <filesystem>

#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/attach.hpp"
#include "util/json_read.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::attach {
namespace {

// Makes absent and blank text the same case for the callers. Text with content is returned
// unchanged, including any spaces around it.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (text && !read::blank(*text)) return text;
    return std::nullopt;
}

// "Fixed" and "[a](u)" become "Fixed", a blank line, then "[a](u)"; without text the piece stands
// alone, with no leading blank lines.
std::string appended(const std::optional<std::string>& text, const std::string& piece) {
    std::optional<std::string> kept = non_blank(text);
    return kept ? *kept + "\n\n" + piece : piece;
}

// A refused upload does not return here, so the check below covers a successful answer that lacks
// its address; without it a link with an empty target could end up in the text.
std::string uploaded_url(RavuClient& client, const std::string& seg, const std::string& path) {
    Json answer = upload(client, seg, path);
    std::optional<std::string> url = read::text(answer, "url");
    if (!url) bail("attachment upload succeeded but returned no url");
    return *url;
}

// Shows the full file name, extension included, where embed_image shows the stem. Both share one
// signature so that either can serve as a step of embed_all.
std::string file_link(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                      const std::string& file) {
    std::string name = utf8_lossy(std::filesystem::path(file).filename().string());
    return appended(text, "[" + name + "](" + uploaded_url(client, seg, file) + ")");
}

template <class Step>
std::string embed_all(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                      const std::vector<std::string>& paths, Step step) {
    // The text is threaded through the steps, each receiving what the last one returned, so the
    // pieces keep the order of the paths. With no paths the text comes back as it was, or as ""
    // when blank.
    std::optional<std::string> out = non_blank(text);
    for (const std::string& path : paths) out = step(client, seg, out, path);
    return out.value_or("");
}

}  // namespace

std::string embed_image(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                        const std::string& image) {
    // Only the last extension goes: "shot.v2.png" gets the alt text "shot.v2".
    std::string stem = utf8_lossy(std::filesystem::path(image).stem().string());
    return appended(text, "![" + stem + "](" + uploaded_url(client, seg, image) + ")");
}

std::string embed_images(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                         const std::vector<std::string>& images) {
    return embed_all(client, seg, text, images, embed_image);
}

std::string embed_files(RavuClient& client, const std::string& seg, const std::optional<std::string>& text,
                        const std::vector<std::string>& files) {
    return embed_all(client, seg, text, files, file_link);
}

std::string page_for_image(RavuClient& client, const std::optional<std::string>& page_override,
                           const std::string& view_path, std::string_view kind) {
    // An override spares the request and is returned without a check of its form.
    if (page_override) return *page_override;
    JsonResponse view = client.send_raw("GET", view_path);
    if (!common::succeeded(view.status)) output::emit_error(view.status, view.body);
    const Json* page = read::member(view.body, "page");
    std::optional<std::string> owner = read::text(page, "owner");
    std::optional<std::string> slug = read::text(page, "slug");
    // Half a name is useless for an upload, so owner and slug must both be present.
    if (!owner || !slug)
        bail("--image needs the page for this {}: pass --page <owner>/<slug> (its view does not expose the page)", kind);
    return *owner + "/" + *slug;
}

}  // namespace orik::commands::attach
