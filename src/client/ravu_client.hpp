#pragma once
// The registry client: the only way the program talks to the registry API.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace orik {

struct Config;
class Interruptible;
class MadeFile;

// The platform text the registry sees for this build.
inline constexpr const char* PLATFORM = "linux-x64";
// "orik-wiki-cli/<version>".
std::string user_agent();

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

// One form field. Its part carries a Content-Disposition header with the
// name (and the file name when set) and a Content-Type only when one is named.
struct MultipartPart {
    std::string name = {};
    std::string data = {};                                 // the part's bytes (ignored when `file` is set)
    std::optional<std::filesystem::path> file = {};       // streamed from disk when set; regular files only
    std::optional<std::string> filename = {};
    std::optional<std::string> content_type = {};
};
using MultipartForm = std::vector<MultipartPart>;

struct JsonResponse {
    std::uint16_t status = 0;
    Json body;
};


struct StreamReceived {
    std::uint64_t bytes = 0;
    std::optional<std::string> content_disposition;
};
struct StreamRefused {
    std::uint16_t status = 0;
    Json body;
};
using StreamOutcome = std::variant<StreamReceived, StreamRefused>;

struct BytesResponse {
    std::uint16_t status = 0;
    std::string body;
};

// The most of one answer's body a request takes. A longer body ends the
// request with an error naming the cap; one whose announced length is already
// longer is refused before its body is read.
struct BodyCap {
    std::uint64_t bytes = 0;
    const char* kind = "";  // what the cap is for, as the error names it
};
// A JSON answer's text may not pass this cap as it arrives, nor, once whole,
// its text together with everything it parses into (the tree, estimated as
// it is built, and the hints made of it), so that no answer, of any size or
// shape, costs much more than this in memory.
inline constexpr BodyCap JSON_ANSWER_CAP{64ULL << 20, "JSON answers"};
inline constexpr BodyCap HELD_ANSWER_CAP{256ULL << 20, "answers held in memory"};
// As much as an unpacked package may hold.
inline constexpr BodyCap TARBALL_CAP{1ULL << 30, "package tarballs"};
// Files written to disk as they arrive: far past anything the registry
// takes, so only a body that never ends meets it.
inline constexpr BodyCap DOWNLOAD_CAP{16ULL << 30, "downloaded files"};

// Takes a successful answer's body piece by piece as it arrives. What it
// throws ends the request and reaches the caller unchanged.
using BodyReceiver = std::function<void(std::string_view piece)>;

// Whether an answer's status is a success (any 2xx).
inline bool succeeded(std::uint16_t status) { return status >= 200 && status <= 299; }

// A plain GET of `url` that knows nothing of the registry: no token, no
// registry headers, no TLS exceptions, http(s) only. A failure before any
// answer arrived carries the context "fetching <url>"; one while reading the
// body carries the bare transport message.
BytesResponse fetch_plain(const std::string& url, const HeaderMap& headers, const std::string& agent);

// Turns a response text into the JSON body: {"status": n} when empty, the
// parsed value when JSON, {"raw": text} otherwise. Invalid UTF-8 is replaced.
// Fails, naming the cap, past JSON_ANSWER_CAP.
Json response_body(std::uint16_t status, std::string text);
// The value an answer's text parses into, invalid UTF-8 replaced first (in
// `text` too); nothing when it is not JSON. Fails, naming the cap, when the
// text and what it parses into would pass JSON_ANSWER_CAP.
std::optional<Json> parse_answer(std::string& text);

// Whether the registry host may receive the token.
bool host_is_trusted(const std::string& host);
// The lower-cased host of an absolute URL ("" when there is none).
std::string url_host(const std::string& url);

class RavuClient {
public:
    static RavuClient from_config(const Config& config);
    // A client with these exact settings (the usage report and tests).
    RavuClient(std::string base_url, std::optional<std::string> token, bool insecure);
    RavuClient(RavuClient&&) noexcept;
    RavuClient& operator=(RavuClient&&) noexcept;
    ~RavuClient();

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& token() const { return token_; }
    bool has_token() const { return token_.has_value(); }

    // Bounds every request of this client (only the usage report sets one).
    void set_timeout_ms(long ms) { timeout_ms_ = ms; }

    HeaderMap headers() const;
    HeaderMap auth_headers() const;

    JsonResponse send_raw(std::string_view method, const std::string& path, const std::optional<Json>& body = std::nullopt);
    JsonResponse request_raw(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt);
    JsonResponse post_raw(const std::string& path, const Json& body);
    Json send(std::string_view method, const std::string& path, const std::optional<Json>& body = std::nullopt);
    Json get(const std::string& path);
    Json put(const std::string& path, const Json& body);
    JsonResponse post_multipart(const std::string& path, const MultipartForm& form);
    // Held in memory up to HELD_ANSWER_CAP.
    BytesResponse get_bytes(const std::string& path);
    // A GET whose successful (2xx) body goes to `receive` as it arrives, up to
    // `cap`, and is never held whole; `body` of the result is empty then.
    // Other answers come back as get_bytes returns them.
    BytesResponse get_streamed(const std::string& path, BodyCap cap, const BodyReceiver& receive);
    // PUT of bytes to an address the registry handed out: no token, no platform header.
    std::pair<std::uint16_t, std::string> put_presigned(const std::string& url, const std::string& content_type,
                                                        const std::string& bytes);
    // GET streamed into `destination` on 2xx, made then (mode 0600) and left
    // open for its owner to reach through its descriptor; other statuses
    // leave it unmade. A stream that fails (broken, stalled, past
    // DOWNLOAD_CAP, not writable) removes the partial file again; so does one
    // that a signal recorded by `interruptions` stops (Interruptible::Stopped).
    StreamOutcome download_stream(const std::string& path, MadeFile& destination,
                                  const Interruptible* interruptions = nullptr);

private:
    // The base URL with `path` appended; only paths beginning with "/" are taken.
    std::string url_for(const std::string& path) const;

    struct Handle;
    std::string base_url_;
    std::optional<std::string> token_;
    bool insecure_ = false;
    long timeout_ms_ = 0;
    std::unique_ptr<Handle> handle_;
};

}  // namespace orik
