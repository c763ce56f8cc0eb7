#include "client/transfer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <fmt/format.h>

#include "util/env.hpp"
#include "util/error.hpp"
#include "util/interruption.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// A registry that stops sending fails the request instead of holding it
// forever; large downloads that keep moving are never cut short.
constexpr long kConnectTimeoutMs = 30'000;
constexpr long kStallSeconds = 60;

// Tests shorten the stall limit so that no test waits a minute.
long stall_seconds() {
    auto text = env_text("ORIK_RAVU_TEST_STALL_SECONDS");
    long seconds = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), seconds).ec != std::errc() || seconds <= 0)
        return kStallSeconds;
    return seconds;
}

// "scheme://host:port" of a URL, empty when it does not parse.
std::string origin_of(const std::string& url) {
    CURLU* u = curl_url();
    std::string origin;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = ascii_lower(fmt::format("{}://{}:{}", scheme, host, port));
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
}

}  // namespace

std::uint64_t test_body_cap() {
    auto text = env_text("ORIK_RAVU_TEST_BODY_CAP");
    std::uint64_t bytes = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), bytes).ec != std::errc()) return 0;
    return bytes;
}

std::uint64_t cap_bytes(const BodyCap& cap, std::uint64_t test_cap) {
    return test_cap == 0 ? cap.bytes : std::min(test_cap, cap.bytes);
}

std::string size_text(std::uint64_t bytes) {
    static constexpr std::pair<const char*, int> units[] = {{"GiB", 30}, {"MiB", 20}, {"KiB", 10}};
    for (const auto& [unit, shift] : units)
        if (bytes >= (1ULL << shift) && bytes % (1ULL << shift) == 0) return fmt::format("{} {}", bytes >> shift, unit);
    return fmt::format("{} bytes", bytes);
}

bool got_response(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code > 0;
}

std::string transport_message(CURLcode rc, const char* detail) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(rc);
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "error trying to connect: dns error: " + text;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return "error trying to connect: " + text;
        case CURLE_OPERATION_TIMEDOUT:
            return "operation timed out: " + text;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return "connection closed before the response was complete: " + text;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "builder error: " + text;
        default:
            return "error sending request: " + text;
    }
}

// Paths are glued to the base URL as text, so a path from a registry answer
// such as "@elsewhere/x" or ".elsewhere/x" moves the request to another host.
// The token only ever goes to the registry's own origin.
HeaderMap scoped_to(HeaderMap headers, const std::string& base_url, const std::string& url) {
    std::string origin = origin_of(url);
    if (!origin.empty() && origin == origin_of(base_url)) return headers;
    std::erase_if(headers, [](const auto& kv) { return kv.first == "Authorization"; });
    return headers;
}

Transfer::Transfer(CURL* c, const std::string& verb, const std::string& url, const HeaderMap& headers, bool insecure,
                   long timeout_ms)
    : curl(c), method(verb) {
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // The path goes out exactly as built: collapsing "." and ".." would
    // send a request to a route nobody asked for.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Addresses from registry answers (downloads, presigned uploads,
    // redirects) must never reach a local file or another protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (insecure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // Less than one byte a second for the whole window counts as a stall.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds());
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (method == "POST") curl_easy_setopt(curl, CURLOPT_POST, 1L);
    else if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    for (const auto& [k, v] : headers) header_list.add(k + ": " + v);
    header_list.add("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&Transfer::take));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // The body of a redirect that is followed never reaches `take`: the HTTP
    // layer reads it to the end and drops it, which for one that never ends
    // would be forever. Its bytes still count here.
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    test_cap_ = test_body_cap();
}

const BodyCap& Transfer::current_cap() const { return receiver && succeeded(status()) ? streamed_cap : held_cap; }

int Transfer::progress(void* self, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(self);
    // Nothing may be thrown through the HTTP layer: the transfer ends here,
    // and its caller stops. The layer asks about once a second when nothing
    // arrives, and at once when the signal cuts its wait short.
    if (t.interruptions && t.interruptions->interrupted()) return 1;
    const BodyCap& cap = t.current_cap();
    std::uint64_t limit = cap_bytes(cap, t.test_cap_);
    if (now < 0 || static_cast<std::uint64_t>(now) <= limit) return 0;
    t.over_cap_ = Error(fmt::format("the answer passed the {} cap for {}", size_text(limit), cap.kind));
    return 1;
}

size_t Transfer::take(char* data, size_t size, size_t n, void* self) {
    // Anything but the length offered makes the HTTP layer end the transfer.
    return static_cast<Transfer*>(self)->take(std::string_view(data, size * n)) ? size * n : 0;
}

bool Transfer::take(std::string_view piece) {
    bool streamed = receiver && succeeded(status());
    const BodyCap& cap = current_cap();
    std::uint64_t limit = cap_bytes(cap, test_cap_);
    if (received_ == 0) {
        curl_off_t announced = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > limit) {
            over_cap_ = Error(fmt::format("the answer announced {} bytes, past the {} cap for {}", announced,
                                          size_text(limit), cap.kind));
            return false;
        }
    }
    if (piece.size() > limit - received_) {
        over_cap_ = Error(fmt::format("the answer passed the {} cap for {}", size_text(limit), cap.kind));
        return false;
    }
    received_ += piece.size();
    if (streamed) {
        try {
            (*receiver)(piece);
        } catch (...) {
            receiver_failure_ = std::current_exception();
            return false;
        }
        return true;
    }
    // Grown in powers of two and never past the cap, so that a body near the
    // cap costs about the cap, not the cap plus a doubled copy.
    std::size_t need = response.size() + piece.size();
    if (need > response.capacity()) response.reserve(std::min<std::uint64_t>(std::bit_ceil(need), limit));
    response.append(piece);
    return true;
}

void Transfer::rethrow_cut_off(const std::string& read_ctx) {
    if (receiver_failure_) std::rethrow_exception(receiver_failure_);
    if (over_cap_) throw Error(*over_cap_).context(read_ctx);
}

Json Transfer::json_body(const std::string& read_ctx) {
    return with_context(read_ctx, [&] { return response_body(status(), std::move(response)); });
}

void Transfer::set_body(const std::string& body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // A body would otherwise turn a GET into a POST.
    if (method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
}

std::uint16_t Transfer::status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::uint16_t>(code);
}

void Transfer::perform(const std::string& send_ctx, const std::string& read_ctx) {
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) return;
    rethrow_cut_off(read_ctx);
    std::string msg = transport_message(rc, error);
    throw Error(msg).context(got_response(curl) ? read_ctx : send_ctx);
}

BytesResponse fetch_plain(const std::string& url, const HeaderMap& headers, const std::string& agent) {
    struct Easy {
        CURL* curl = curl_easy_init();
        ~Easy() {
            if (curl) curl_easy_cleanup(curl);
        }
    } easy;
    if (!easy.curl) throw Error("could not initialise the HTTP layer").context("fetching " + url);
    Transfer t(easy.curl, "GET", url, headers, false, 0);
    t.held_cap = HELD_ANSWER_CAP;
    curl_easy_setopt(easy.curl, CURLOPT_USERAGENT, agent.c_str());
    CURLcode rc = curl_easy_perform(easy.curl);
    if (rc != CURLE_OK) {
        t.rethrow_cut_off("fetching " + url);
        Error failure(*t.error ? t.error : curl_easy_strerror(rc));
        // Once an answer has begun, the failure is in reading its body.
        if (!got_response(easy.curl)) failure.context("fetching " + url);
        throw failure;
    }
    return {t.status(), std::move(t.response)};
}

}  // namespace orik
