// Answers whose bodies are not held whole: handed on piece by piece as they
// arrive, or written straight to a file.
#include <algorithm>
#include <utility>

#include "access/made_file.hpp"
#include "client/transfer.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/write_all.hpp"

namespace orik {
namespace {

// The file a streamed answer goes to. Made only once a successful answer
// begins, never over an existing file or through a link (the destination may
// lie in a shared temporary directory), readable by nobody else while it
// grows, and removed again unless the whole body arrived.
struct StreamFile {
    MadeFile& destination;
    std::uint64_t bytes = 0;
    bool whole = false;

    ~StreamFile() {
        if (!whole) destination.remove();
    }
    void open() {
        if (destination.made()) return;
        with_context("creating " + destination.shown().string(), [&] { destination.create(0600); });
    }
    void write(std::string_view piece) {
        open();
        write_all(destination.fd(), piece);
        bytes += piece.size();
    }
    void finish() {
        open();
        whole = true;
    }
};

std::optional<std::string> clean_content_disposition(CURL* curl) {
    curl_header* h = nullptr;
    if (curl_easy_header(curl, "Content-Disposition", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value)
        return std::nullopt;
    std::string v = h->value;
    bool clean = std::all_of(v.begin(), v.end(), [](unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; });
    if (!clean) return std::nullopt;
    return v;
}

}  // namespace

BytesResponse RavuClient::get_streamed(const std::string& path, BodyCap cap, const BodyReceiver& receive) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "GET", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    t.held_cap = HELD_ANSWER_CAP;
    t.receiver = &receive;
    t.streamed_cap = cap;
    t.perform("GET " + url, "reading bytes from " + url);
    return {t.status(), std::move(t.response)};
}

StreamOutcome RavuClient::download_stream(const std::string& path, MadeFile& destination,
                                          const Interruptible* interruptions) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "GET", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    StreamFile file{.destination = destination};
    BodyReceiver receive = [&file](std::string_view piece) { file.write(piece); };
    t.receiver = &receive;
    t.streamed_cap = DOWNLOAD_CAP;
    t.interruptions = interruptions;
    std::string read_ctx = "streaming " + url;
    CURLcode rc = curl_easy_perform(handle_->curl);
    // Before the transfer's failure is taken for the registry's: the signal
    // ended it. The partial file goes as this unwinds.
    if (interruptions) interruptions->stop_if_interrupted();
    if (rc != CURLE_OK) {
        t.rethrow_cut_off(read_ctx);
        if (!got_response(handle_->curl)) throw Error(transport_message(rc, t.error)).context("GET " + url);
        if (!succeeded(t.status())) return StreamRefused{t.status(), t.json_body(read_ctx)};
        throw Error(transport_message(rc, t.error)).context(read_ctx);
    }
    std::uint16_t status = t.status();
    if (!succeeded(status)) return StreamRefused{status, t.json_body(read_ctx)};
    file.finish();
    return StreamReceived{file.bytes, clean_content_disposition(handle_->curl)};
}

}  // namespace orik
