#pragma once
// What the client's request files share: the prepared transfer on the
// client's one HTTP handle, and how transport failures are worded. Only the
// client's own sources include this.
#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "client/ravu_client.hpp"
#include "util/error.hpp"

namespace orik {

class Interruptible;

struct RavuClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// Tests shrink every cap, so that a body past one costs them kilobytes
// (ORIK_RAVU_TEST_BODY_CAP); 0 when they do not.
std::uint64_t test_body_cap();
// The bytes `cap` allows, the tests' smaller cap (`test_cap`) applied.
std::uint64_t cap_bytes(const BodyCap& cap, std::uint64_t test_cap);

// "64 MiB", "1 GiB", "1000 bytes": a cap as its errors name it.
std::string size_text(std::uint64_t bytes);

// Whether a failed transfer had already received a response head: then the
// failure happened while reading the body rather than while sending.
bool got_response(CURL* curl);

// The HTTP layer's message. Connection-phase failures say so, which is what
// lets the error map recognise an unreachable registry.
std::string transport_message(CURLcode rc, const char* detail);

// The headers without the token unless `url` lies on the registry's own origin.
HeaderMap scoped_to(HeaderMap headers, const std::string& base_url, const std::string& url);

struct SList {
    curl_slist* list = nullptr;
    SList() = default;
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// One prepared transfer on a handle: every transfer's limits, protocols and
// headers are set here. The answer's body is collected into `response`, up to
// `held_cap`; with a receiver set, a successful answer's body goes to it
// instead, up to `streamed_cap`. With `interruptions` set, a signal they
// record ends the transfer within about a second, stalled or not; the caller
// stops once it has returned.
struct Transfer {
    CURL* curl;
    std::string method;
    SList header_list;
    std::string response;
    char error[CURL_ERROR_SIZE] = {0};
    BodyCap held_cap = JSON_ANSWER_CAP;
    const BodyReceiver* receiver = nullptr;
    BodyCap streamed_cap = DOWNLOAD_CAP;
    const Interruptible* interruptions = nullptr;

    Transfer(CURL* c, const std::string& verb, const std::string& url, const HeaderMap& headers, bool insecure,
             long timeout_ms);

    void set_body(const std::string& body);
    std::uint16_t status() const;
    // Runs the transfer; failures carry the sending or the reading context.
    void perform(const std::string& send_ctx, const std::string& read_ctx);
    // The collected body read as JSON (response_body), which it consumes;
    // failures carry `read_ctx`.
    Json json_body(const std::string& read_ctx);
    // After a failed transfer: throws why the body was cut off, when it was
    // (past its cap, under `read_ctx`; or the receiver's own failure, as is).
    void rethrow_cut_off(const std::string& read_ctx);

private:
    static size_t take(char* data, size_t size, size_t n, void* self);
    static int progress(void* self, curl_off_t, curl_off_t now, curl_off_t, curl_off_t);
    const BodyCap& current_cap() const;
    bool take(std::string_view piece);

    // Read once, when the transfer is set up: every piece of the body and
    // every progress tick asks.
    std::uint64_t test_cap_ = 0;
    std::uint64_t received_ = 0;
    std::optional<Error> over_cap_;
    std::exception_ptr receiver_failure_;
};

}  // namespace orik
