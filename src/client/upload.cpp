#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "access/regular_file.hpp"
#include "client/transfer.hpp"
#include "util/error.hpp"

namespace orik {
namespace {

// A multipart field's value is quoted; the quote and line breaks inside it
// are percent-escaped as browsers do.
std::string quoted_field(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out + "\"";
}

std::string disposition(const MultipartPart& p) {
    std::string line = "Content-Disposition: form-data; name=" + quoted_field(p.name);
    if (p.filename) line += "; filename=" + quoted_field(*p.filename);
    return line;
}

// A file streamed into a multipart part; only regular files are read.
struct PartFile {
    RegularFile file;
    curl_off_t size;

    explicit PartFile(const std::filesystem::path& path)
        : file(path), size(static_cast<curl_off_t>(file.size())) {}
    static size_t read(char* buffer, size_t size, size_t n, void* self) {
        for (;;) {
            ssize_t got = ::read(static_cast<PartFile*>(self)->file.fd(), buffer, size * n);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno != EINTR) return CURL_READFUNC_ABORT;
        }
    }
    static int seek(void* self, curl_off_t offset, int origin) {
        return ::lseek(static_cast<PartFile*>(self)->file.fd(), offset, origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                                     : CURL_SEEKFUNC_OK;
    }
};

// A part's bytes read by the HTTP layer as it sends them, straight out of the
// form (which outlives the transfer): handed over whole, they would be copied,
// and every upload would be held twice.
struct PartBytes {
    std::string_view bytes;
    std::size_t offset = 0;

    explicit PartBytes(std::string_view b) : bytes(b) {}
    static size_t read(char* buffer, size_t size, size_t n, void* self) {
        auto* p = static_cast<PartBytes*>(self);
        std::size_t count = std::min(size * n, p->bytes.size() - p->offset);
        std::memcpy(buffer, p->bytes.data() + p->offset, count);
        p->offset += count;
        return count;
    }
    // The HTTP layer only ever rewinds to the start (to send again after a redirect).
    static int seek(void* self, curl_off_t offset, int origin) {
        auto* p = static_cast<PartBytes*>(self);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > p->bytes.size())
            return CURL_SEEKFUNC_CANTSEEK;
        p->offset = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }
};

}  // namespace

JsonResponse RavuClient::post_multipart(const std::string& path, const MultipartForm& form) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "POST", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    curl_mime* mime = curl_mime_init(handle_->curl);
    struct MimeGuard {
        curl_mime* m;
        ~MimeGuard() { curl_mime_free(m); }
    } guard{mime};
    // Files stay open, and the readers of bytes in place, until the transfer
    // is over; each part is read as it is sent.
    std::vector<std::unique_ptr<PartFile>> files;
    std::vector<std::unique_ptr<PartBytes>> held;
    for (const MultipartPart& p : form) {
        curl_mimepart* part = curl_mime_addpart(mime);
        // The part's headers are exactly the ones named: left to itself the
        // HTTP layer would add a type guessed from the file name.
        curl_slist* part_headers = curl_slist_append(nullptr, disposition(p).c_str());
        if (p.content_type) part_headers = curl_slist_append(part_headers, ("Content-Type: " + *p.content_type).c_str());
        curl_mime_headers(part, part_headers, 1);
        if (p.file) {
            files.push_back(with_context(fmt::format("reading {}", p.file->string()),
                                         [&] { return std::make_unique<PartFile>(*p.file); }));
            PartFile* f = files.back().get();
            curl_mime_data_cb(part, f->size, &PartFile::read, &PartFile::seek, nullptr, f);
        } else {
            PartBytes* bytes = held.emplace_back(std::make_unique<PartBytes>(p.data)).get();
            curl_mime_data_cb(part, static_cast<curl_off_t>(p.data.size()), &PartBytes::read, &PartBytes::seek,
                              nullptr, bytes);
        }
    }
    curl_easy_setopt(handle_->curl, CURLOPT_MIMEPOST, mime);
    std::string read_ctx = "reading response from " + url;
    t.perform("POST " + url, read_ctx);
    return {t.status(), t.json_body(read_ctx)};
}

std::pair<std::uint16_t, std::string> RavuClient::put_presigned(const std::string& url, const std::string& content_type,
                                                                const std::string& bytes) {
    Transfer t(handle_->curl, "PUT", url, {{"Content-Type", content_type}}, insecure_, timeout_ms_);
    t.set_body(bytes);
    CURLcode rc = curl_easy_perform(handle_->curl);
    if (rc != CURLE_OK) {
        if (!got_response(handle_->curl))
            throw Error(transport_message(rc, t.error)).context("PUT to presigned upload URL failed to send");
        return {t.status(), std::string()};
    }
    return {t.status(), std::move(t.response)};
}

}  // namespace orik
