// The client's settings, the token's trust rules and the JSON requests; the
// transfer set-up is in transfer.cpp, uploads and streamed downloads beside it.
#include "client/ravu_client.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "client/transfer.hpp"
#include "config.hpp"
#include "util/env.hpp"
#include "util/error.hpp"
#include "util/registry_hosts.hpp"
#include "util/utf8.hpp"
#include "util/json_read.hpp"

namespace orik {
namespace {

// The registry operator's domains and the one retired mirror that must never
// be used again (installs from it were silently stale).
constexpr const char* PUBLIC_DOMAIN = "orik.dev";
constexpr const char* RETIRED_MIRROR_HOST = "mirror.orik-wiki.net";

// The length test comes first because the unsigned subtraction after it would wrap around for a
// suffix longer than the string.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Taking each byte as unsigned char keeps those from 0x80 up, such as UTF-8 text, from turning
// negative and counting as control bytes. Tab is let through.
bool has_control_byte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// A method must be an HTTP token: visible ASCII without separators.
bool is_http_token(const std::string& m) {
    if (m.empty()) return false;
    static const std::string separators = "()<>@,;:\\\"/[]?={} \t";
    return std::all_of(m.begin(), m.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7F && separators.find(static_cast<char>(c)) == std::string::npos;
    });
}
}  // namespace

std::string user_agent() { return "orik-wiki-cli/" ORIK_VERSION; }

// A URL that does not parse yields an empty host, which host_is_trusted refuses.
std::string url_host(const std::string& url) {
    CURLU* u = curl_url();
    std::string host;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = ascii_lower(h);
            curl_free(h);
        }
    }
    curl_url_cleanup(u);
    // An IPv6 host comes back in brackets: "[::1]" becomes "::1", the form host_is_trusted
    // compares with.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// Comparisons are exact, so the host must already be lower-cased and free of brackets, as url_host
// returns it.
bool host_is_trusted(const std::string& host) {
    if (host.empty()) return false;
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    // The added dot limits the suffix match to real subdomains; without it, an unrelated domain
    // whose name merely ends in the same letters would match.
    if (host == PUBLIC_DOMAIN || ends_with(host, std::string(".") + PUBLIC_DOMAIN)) return true;
    if (ends_with(host, std::string(".") + INTERNAL_DOMAIN)) return true;
    auto list = env_text("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS");
    // The second variable is read only when the first yields nothing; the two lists are never
    // merged.
    if (!list) list = env_text("ORIKPKG_TRUSTED_REGISTRY_HOSTS");
    if (!list) return false;
    std::size_t start = 0;
    // The bound is inclusive so that the last entry, which no comma follows, is still compared.
    // For "x,y" start goes 0, 2, 4 and the loop ends, as 4 is past the size 3. An empty entry
    // matches nothing, since an empty host was refused above.
    while (start <= list->size()) {
        std::size_t end = list->find(',', start);
        if (end == std::string::npos) end = list->size();
        if (ascii_lower(ascii_trim(std::string_view(*list).substr(start, end - start))) == host) return true;
        start = end + 1;
    }
    return false;
}

RavuClient RavuClient::from_config(const Config& config) {
    std::string base = config.registry_base_url();
    std::string host = url_host(base);
    if (host == RETIRED_MIRROR_HOST)
        bail("'{}' is a DEAD registry mirror: reads are stale and a publish there goes nowhere (this is how installs "
             "got silently downgraded). Use the live registry: unset ORIK_RAVU_REGISTRY (defaults to {}) or set "
             "ORIK_RAVU_REGISTRY={}",
             host, DEFAULT_REGISTRY_URL, DEFAULT_REGISTRY_URL);
    std::optional<std::string> token = config.resolved_api_token();
    // The client is still built for such a host, but without the token, so its requests go out
    // unauthenticated. The warning appears only when there was a token to withhold.
    if (!host_is_trusted(host)) {
        if (token)
            std::fprintf(stderr,
                         "warning: registry host '%s' is not a trusted Orik host: withholding your auth token. Set "
                         "ORIK_RAVU_TRUSTED_REGISTRY_HOSTS=%s to allow it.\n",
                         host.c_str(), host.c_str());
        token.reset();
    }
    return RavuClient(std::move(base), std::move(token), config.resolved_insecure());
}

// The token is taken as given: the host check happens in from_config, not here. Every request of
// the client reuses this one curl handle, so two of them must not run at the same time.
RavuClient::RavuClient(std::string base_url, std::optional<std::string> token, bool insecure)
    : base_url_(std::move(base_url)), token_(std::move(token)), insecure_(insecure), handle_(std::make_unique<Handle>()) {
    handle_->curl = curl_easy_init();
    if (!handle_->curl) throw Error("could not initialise the HTTP layer").context("Failed to build HTTP client");
}

// The moves and the destructor are defined here because the header only declares Handle, and
// unique_ptr needs the complete type to delete it.
RavuClient::RavuClient(RavuClient&&) noexcept = default;
RavuClient& RavuClient::operator=(RavuClient&&) noexcept = default;
RavuClient::~RavuClient() = default;

std::string RavuClient::url_for(const std::string& path) const {
    // Gluing anything else to the base URL can move the request to another
    // host ("@elsewhere/x", ".elsewhere/x"); registry answers hand out such
    // paths too, so the rule holds for every request.
    if (path.empty() || path.front() != '/')
        throw Error(fmt::format("a registry path must begin with \"/\": {:?}", path))
            .context("refusing to send a request");
    return base_url_ + path;
}

HeaderMap RavuClient::auth_headers() const {
    HeaderMap h;
    if (token_) {
        std::string value = "Bearer " + *token_;
        // A line break in the token would end the header line and begin another, so such a token
        // is left out and the request carries no Authorization header.
        if (!has_control_byte(value)) h.emplace_back("Authorization", value);
    }
    h.emplace_back("X-Orik-Platform", PLATFORM);
    return h;
}

HeaderMap RavuClient::headers() const {
    HeaderMap h{{"Content-Type", "application/json"}};
    for (auto& kv : auth_headers()) h.push_back(std::move(kv));
    return h;
}

// Returns the answer whatever its status; only a refused path, a transport failure or a body past
// its cap throws.
JsonResponse RavuClient::send_raw(std::string_view method_view, const std::string& path, const std::optional<Json>& body) {
    std::string method(method_view);
    std::string url = url_for(path);
    Transfer t(handle_->curl, method, url, scoped_to(headers(), base_url_, url), insecure_, timeout_ms_);
    // Declared outside the branches because set_body hands curl a pointer without copying: the
    // text must stay alive and unchanged until perform returns.
    std::string payload;
    if (body) {
        payload = dump_compact(*body);
        t.set_body(payload);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        // An empty body is set explicitly so that the request announces a length of 0; a POST
        // without one would make curl read its body from standard input.
        t.set_body(payload);
    }
    std::string read_ctx = "reading response from " + url;
    t.perform(method + " " + url, read_ctx);
    return {t.status(), t.json_body(read_ctx)};
}

JsonResponse RavuClient::request_raw(const std::string& method, const std::string& path, const std::optional<Json>& body) {
    // Transfer and send_raw compare the method with upper-case names, so "post" has to become
    // "POST" to be set up as one.
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!is_http_token(upper)) throw Error(fmt::format("not an HTTP method token: {:?}", method)).context("invalid HTTP method");
    return send_raw(upper, path, body);
}

JsonResponse RavuClient::post_raw(const std::string& path, const Json& body) { return send_raw("POST", path, body); }

// Any status outside 2xx becomes an exception. Its message is the answer's "error" text, or else
// the whole body: an empty 404 reads {"status":404}, because response_body fills that in.
Json RavuClient::send(std::string_view method, const std::string& path, const std::optional<Json>& body) {
    JsonResponse r = send_raw(method, path, body);
    if (succeeded(r.status)) return std::move(r.body);
    const std::string* error = read::text_ptr(r.body, "error");
    std::string message = error ? *error : dump_compact(r.body);
    bail("{} {} returned {}: {}", method, path, r.status, message);
}

Json RavuClient::get(const std::string& path) { return send("GET", path); }

Json RavuClient::put(const std::string& path, const Json& body) { return send("PUT", path, body); }

// Like send_raw, this returns error statuses to the caller instead of throwing. It uses
// auth_headers because a GET without a body has no content type to declare.
BytesResponse RavuClient::get_bytes(const std::string& path) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "GET", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    // Replaces the default JSON cap of 64 MiB with 256 MiB; it has to be set before perform, since
    // the cap is checked as the body arrives.
    t.held_cap = HELD_ANSWER_CAP;
    t.perform("GET " + url, "reading bytes from " + url);
    return {t.status(), std::move(t.response)};
}

}  // namespace orik
