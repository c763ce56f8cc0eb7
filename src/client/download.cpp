#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "client/transfer.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"

namespace orik {
namespace {

struct StreamSink {
    CURL* curl = nullptr;
    std::filesystem::path destination;
    int fd = -1;
    std::uint64_t bytes = 0;
    std::string refused_body;
    int write_errno = 0;
    bool open_failed = false;

    ~StreamSink() {
        if (fd >= 0) ::close(fd);
    }
    bool success_status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return succeeded(static_cast<std::uint16_t>(code));
    }
    // Created only now, for an answer that is going to be kept; never over an
    // existing file or through a link (the destination may lie in a shared
    // temporary directory), and readable by nobody else while it grows.
    bool open() {
        fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            write_errno = errno;
            open_failed = true;
        }
        return fd >= 0;
    }
    bool write_all(const char* data, size_t len) {
        while (len > 0) {
            ssize_t n = ::write(fd, data, len);
            if (n < 0) {
                if (errno == EINTR) continue;
                write_errno = errno;
                return false;
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }
    static size_t write(char* data, size_t size, size_t n, void* self_ptr) {
        auto* self = static_cast<StreamSink*>(self_ptr);
        size_t len = size * n;
        if (!self->success_status()) {
            self->refused_body.append(data, len);
            return len;
        }
        if (self->fd < 0 && !self->open()) return 0;
        if (!self->write_all(data, len)) return 0;
        self->bytes += len;
        return len;
    }
};

}  // namespace

StreamOutcome RavuClient::download_stream(const std::string& path, const std::filesystem::path& destination) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "GET", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    StreamSink sink;
    sink.curl = handle_->curl;
    sink.destination = destination;
    curl_easy_setopt(handle_->curl, CURLOPT_WRITEFUNCTION, &StreamSink::write);
    curl_easy_setopt(handle_->curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(handle_->curl);
    if (sink.open_failed) throw Error(os_error(sink.write_errno)).context("creating " + destination.string());
    if (rc != CURLE_OK) {
        if (sink.write_errno) throw Error(os_error(sink.write_errno));
        if (!got_response(handle_->curl)) throw Error(transport_message(rc, t.error)).context("GET " + url);
        if (!sink.success_status()) return StreamRefused{t.status(), response_body(t.status(), sink.refused_body)};
        throw Error(transport_message(rc, t.error)).context("streaming " + url);
    }
    std::uint16_t status = t.status();
    if (status < 200 || status > 299) return StreamRefused{status, response_body(status, sink.refused_body)};
    if (sink.fd < 0 && !sink.open()) throw Error(os_error(sink.write_errno)).context("creating " + destination.string());
    StreamReceived received{sink.bytes, std::nullopt};
    curl_header* h = nullptr;
    if (curl_easy_header(handle_->curl, "Content-Disposition", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value) {
        std::string v = h->value;
        bool clean = std::all_of(v.begin(), v.end(), [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; });
        if (clean) received.content_disposition = v;
    }
    int fd = std::exchange(sink.fd, -1);
    if (::close(fd) != 0) throw Error(os_error(errno));
    return received;
}

}  // namespace orik
