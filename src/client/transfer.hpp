#pragma once
// What the client's request files share: the prepared transfer on the
// client's one HTTP handle, and how transport failures are worded. Only the
// client's own sources include this.
#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "client/ravu_client.hpp"

namespace orik {

struct RavuClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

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
// headers are set here, and the answer is collected into `response` unless a
// caller installs its own writer.
struct Transfer {
    CURL* curl;
    std::string method;
    SList header_list;
    std::string response;
    char error[CURL_ERROR_SIZE] = {0};

    Transfer(CURL* c, const std::string& verb, const std::string& url, const HeaderMap& headers, bool insecure,
             long timeout_ms);

    void set_body(const std::string& body);
    std::uint16_t status() const;
    // Runs the transfer; failures carry the sending or the reading context.
    void perform(const std::string& send_ctx, const std::string& read_ctx);
};

}  // namespace orik
