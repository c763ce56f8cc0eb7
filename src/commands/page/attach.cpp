// Uploading one local file to a page's attachment store, and `page attach`.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>

#include "access/dir_list.hpp"
#include "access/open_below.hpp"
#include "access/regular_file.hpp"
#include "client/ravu_client.hpp"
#include "commands/common.hpp"
#include "commands/page/attach.hpp"
#include "commands/page/verbs.hpp"
#include "output.hpp"
#include "util/case_map.hpp"
#include "util/error.hpp"
#include "util/json_read.hpp"
#include "util/utf8.hpp"

namespace orik::commands::attach {
namespace {

// Binary megabytes: a cap of 10 here means 10 * 1,048,576 = 10,485,760 bytes.
constexpr std::uint64_t MB = 1024 * 1024;

// How the bytes travel: multipart puts them in one form POST to the registry, presigned takes the
// three requests of upload_video.
enum class Road { multipart, presigned };

// One row of the acceptance table. The span only views its extension list, so the list must
// outlive the row; cap_mb counts in units of MB, and label is a plural noun because too_big puts
// "cap at" after it.
struct Kind {
    std::span<const std::string_view> extensions;
    std::uint64_t cap_mb;
    std::string_view label;
    Road road;
};

// kind_of searches these rows from the top and takes the first match, so an extension should stand
// in one list only. An extension added to a list takes on that row's cap and road.
const std::array<Kind, 3> KINDS = {{
    {IMAGE_EXTENSIONS, 10, "image attachments", Road::multipart},
    {VIDEO_EXTENSIONS, 256, "video attachments", Road::presigned},
    {FILE_EXTENSIONS, 25, "file attachments", Road::multipart},
}};

std::string joined(std::span<const std::string_view> words) {
    std::string out;
    // The conditional picks the string that receives the word: out as it is for the first word,
    // out with a slash added for later ones. "png", "jpg" becomes "png/jpg".
    for (std::string_view w : words) (out.empty() ? out : out += "/") += w;
    return out;
}

// The final component's text after its last dot ("a.tar.gz" gives "gz";
// "README" and ".bashrc" give none), lower-cased.
std::string extension_of(const std::string& path) {
    std::string ext = std::filesystem::path(path).filename().extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return utf8_lower(ext);
}

// Decides from the name alone, before the file is opened. The lists are lower-case and so is ext,
// so "Shot.PNG" counts as an image; a name without an extension gives "", which is in no list, and
// is refused.
const Kind& kind_of(const std::string& path) {
    std::string ext = extension_of(path);
    for (const Kind& kind : KINDS)
        if (std::find(kind.extensions.begin(), kind.extensions.end(), ext) != kind.extensions.end()) return kind;
    bail("{}: '.{}' is not an accepted attachment type (no SVG, deliberately: SVG is scriptable); the server would "
         "reject this as BAD_ATTACHMENT_TYPE. Images: {}. Videos: {}. Files: {}",
         path, ext, joined(IMAGE_EXTENSIONS), joined(VIDEO_EXTENSIONS), joined(FILE_EXTENSIONS));
}

// Takes the size in bytes and shows it in the unit of the cap: 26,738,688 bytes of a "log" file
// read as 25.5 MB against a cap of 25 MB.
[[noreturn]] void too_big(const std::string& path, std::uint64_t size, const Kind& kind) {
    bail("{} is {:.1f} MB; {} cap at {} MB (the server would 413). Shrink it first", path,
         static_cast<double>(size) / MB, kind.label, kind.cap_mb);
}

// Bytes of one read(2), retried when interrupted.
std::size_t read_some(int fd, char* into, std::size_t room) {
    for (;;) {
        ssize_t n = ::read(fd, into, room);
        // Zero is passed on as well: it means end of file, and both loops in read_sized stop on
        // it.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw Error(os_error(errno));
    }
}

// The rest of the file in one buffer of the expected size, so a large video
// is never copied while it is read; a file that grew meanwhile is read on,
// but never more than one byte past `limit`.
std::string read_sized(int fd, std::size_t expected, std::uint64_t limit) {
    std::string bytes(expected, '\0');
    std::size_t filled = 0;
    // read(2) may deliver less than asked for, so the buffer is filled in as many turns as it
    // takes.
    while (filled < bytes.size()) {
        std::size_t n = read_some(fd, bytes.data() + filled, bytes.size() - filled);
        if (n == 0) break;
        filled += n;
    }
    // If the file shrank after its size was taken, this cuts off the zero bytes that were never
    // overwritten.
    bytes.resize(filled);
    char more[4096];
    // The test is "at or below", so a file of exactly `limit` bytes still gets the read that finds
    // its end. A longer file comes back larger than `limit`, which is how read_within_cap notices
    // it.
    while (bytes.size() <= limit) {
        std::size_t n = read_some(fd, more, sizeof more);
        if (n == 0) break;
        bytes.append(more, n);
    }
    return bytes;
}

// The whole file, read once. The name is looked up once, and what is found
// there is what is judged and read. The size comes from the open file, so a
// file over the cap is refused without being loaded.
std::string read_within_cap(const std::string& path, const Kind& kind) {
    const std::string context = "reading attachment " + path;
    std::uint64_t cap = kind.cap_mb * MB;
    // Declared outside the lambda because the same open file is measured there and read further
    // down; opening the name a second time could reach a different file.
    std::optional<RegularFile> file;
    std::uint64_t size = with_context(context, [&] {
        UniqueFd found = find_path(path).fd;
        if (!found) throw_errno(errno);
        // The qualifier is needed: the kind_of above, which takes a path, hides the one in the
        // outer namespace that takes a descriptor.
        if (orik::kind_of(found.get()) == EntryKind::directory) throw_errno(EISDIR);
        file.emplace(RegularFile::open_found(found.get()));
        return file->size();
    });
    if (size > cap) too_big(path, size, kind);
    std::string bytes = with_context(context, [&] { return read_sized(file->fd(), size, cap); });
    // The first check used the size at opening; this one uses the bytes actually read, in case the
    // file grew in between.
    if (bytes.size() > cap) too_big(path, bytes.size(), kind);
    return bytes;
}

// The parameter is unsigned char on purpose: where plain char is signed, UTF-8 bytes from 0x80 up
// would be negative and pass for control characters.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The text up to the first line feed, without a carriage return before it.
std::string first_line(const std::string& text) {
    // Without a line feed, find gives npos and substr keeps the whole text. "denied\r\nmore" ends
    // up as "denied".
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Returns the body of a successful answer only; for other statuses emit_error prints the envelope
// and ends the process, so callers need no check of their own.
Json must_succeed(JsonResponse response) {
    if (!common::succeeded(response.status)) output::emit_error(response.status, response.body);
    return std::move(response.body);
}

}  // namespace

// A path without a dot is taken as the extension itself, so "png" and "a/b.PNG" both give
// "image/png".
std::optional<std::string> mime_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string ext = utf8_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    return std::nullopt;
}

// The order matters: type, then size, then contents are settled locally, so a refused file causes
// no request.
Json upload(RavuClient& client, const std::string& seg, const std::string& path) {
    const Kind& kind = kind_of(path);
    std::string bytes = read_within_cap(path, kind);
    std::string name = utf8_lossy(std::filesystem::path(path).filename().string());
    // Must come before the moves below, since the video road still needs name and bytes.
    if (kind.road == Road::presigned) return upload_video(client, seg, name, bytes);
    MultipartForm form(1);
    form[0].name = "file";
    form[0].data = std::move(bytes);
    form[0].filename = std::move(name);
    form[0].content_type = mime_for(path);
    return must_succeed(client.post_multipart("/api/pages/" + seg + "/attachments", form));
}

// Presign declares name and size and yields a token and a URL, the PUT delivers the bytes to that
// URL, and confirm hands the token back. Each step needs the success of the one before; the result
// is the answer to confirm.
Json upload_video(RavuClient& client, const std::string& seg, const std::string& name, const std::string& bytes) {
    const std::string videos = "/api/pages/" + seg + "/attachments/videos";
    // The size comes from the buffer that is sent later, not from the disk, so the declared count
    // and the PUT agree even if the file changes meanwhile.
    Json presign = must_succeed(client.send_raw("POST", videos + "/presign", Json{{"filename", name}, {"bytes", bytes.size()}}));
    std::optional<std::string> token = read::text(presign, "token");
    if (!token) bail("video presign returned no token");
    std::optional<std::string> url = read::text(presign, "upload_url");
    if (!url) bail("video presign returned no upload_url");
    std::string content_type = read::text(presign, "content_type").value_or("application/octet-stream");
    // The answer is not ours to trust: a line break here would smuggle headers.
    if (has_control_character(content_type))
        bail("video presign returned a content_type that is not a valid header value");
    // The reply is handled as text rather than JSON, so a failure is reported here with its first
    // line instead of through must_succeed.
    auto [status, text] = client.put_presigned(*url, content_type, bytes);
    if (!common::succeeded(status))
        bail("presigned video upload PUT failed: HTTP {} {}. The signature binds the exact byte count and content type "
             "and expires in ~15 minutes; if the file changed since presign or the link aged out, just re-run the "
             "command",
             status, first_line(text));
    return must_succeed(client.send_raw("POST", videos + "/confirm", Json{{"token", *token}, {"filename", name}}));
}

}  // namespace orik::commands::attach

namespace orik::commands::page {

// Uploads one file after another and prints a single list at the end. A failure partway ends the
// command before that list is printed.
void attach(const Attach& args, RavuClient& client) {
    std::string seg = common::pkg_path_segment(args.reference);
    Json items = Json::array();
    bool stored_local = false;
    for (const std::string& path : args.files) {
        Json answer = attach::upload(client, seg, path);
        Json item = {{"file", path}};
        // A key the answer lacks becomes null, so each item has the same fields.
        for (const char* key : {"url", "sha256", "bytes", "stored"}) item[key] = read::member_or_null(answer, key);
        if (item["stored"] == "local") stored_local = true;
        items.push_back(std::move(item));
    }
    Hints hints = {Hint::info("ATTACHMENT_URLS",
                              "embed the returned wiki paths VERBATIM (![alt](url)); never rewrite them to a bucket "
                              "hostname, since the wiki path is where the page access check runs. Attachment URLs are "
                              "unlisted, not private: anyone holding the URL can fetch the bytes")};
    if (stored_local)
        hints.push_back(Hint::warn("STORED_LOCAL",
                                   "the bucket rejected at least one PUT and the wiki stored it on local disk; the "
                                   "upload succeeded, but this is worth reporting if it persists"));
    output::emit(Json{{"attachments", std::move(items)}}, std::move(hints));
}

}  // namespace orik::commands::page
