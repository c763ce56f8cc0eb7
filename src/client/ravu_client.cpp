#include "client/ravu_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <fmt/format.h>

#include "util/env.hpp"
#include "util/fs.hpp"
#include "util/registry_hosts.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik {
namespace {

// The registry operator's domains and the one retired mirror that must never
// be used again (installs from it were silently stale).
constexpr const char* PUBLIC_DOMAIN = "orik.dev";
constexpr const char* RETIRED_MIRROR_HOST = "mirror.orik-wiki.net";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

// Whether a failed transfer had already received a response head: then the
// failure happened while reading the body rather than while sending.
bool got_response(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code > 0;
}

// The HTTP layer's message. Connection-phase failures say so, which is what
// lets the error map recognise an unreachable registry.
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

size_t append_to_string(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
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
        origin = lower(fmt::format("{}://{}:{}", scheme, host, port));
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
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
    ReadOnlyFile file;
    curl_off_t size = 0;

    explicit PartFile(const std::filesystem::path& path) : file(path, true) {
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) throw Error(os_error(errno));
        size = st.st_size;
    }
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

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

struct RavuClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

std::string user_agent() { return "orik-wiki-cli/" ORIK_VERSION; }

Json response_body(std::uint16_t status, std::string_view text) {
    if (text.empty()) return Json{{"status", status}};
    std::string decoded = utf8_lossy(text);
    Json parsed = parse_or_discarded(decoded);
    if (parsed.is_discarded()) return Json{{"raw", decoded}};
    return parsed;
}

std::string url_host(const std::string& url) {
    CURLU* u = curl_url();
    std::string host;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = lower(h);
            curl_free(h);
        }
    }
    curl_url_cleanup(u);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool host_is_trusted(const std::string& host) {
    if (host.empty()) return false;
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return true;
    if (host == PUBLIC_DOMAIN || ends_with(host, std::string(".") + PUBLIC_DOMAIN)) return true;
    if (ends_with(host, std::string(".") + INTERNAL_DOMAIN)) return true;
    auto list = env_text("ORIK_RAVU_TRUSTED_REGISTRY_HOSTS");
    if (!list) list = env_text("ORIKPKG_TRUSTED_REGISTRY_HOSTS");
    if (!list) return false;
    std::size_t start = 0;
    while (start <= list->size()) {
        std::size_t end = list->find(',', start);
        if (end == std::string::npos) end = list->size();
        if (lower(std::string(ascii_trim(std::string_view(*list).substr(start, end - start)))) == host) return true;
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

RavuClient::RavuClient(std::string base_url, std::optional<std::string> token, bool insecure)
    : base_url_(std::move(base_url)), token_(std::move(token)), insecure_(insecure), handle_(std::make_unique<Handle>()) {
    handle_->curl = curl_easy_init();
    if (!handle_->curl) throw Error("could not initialise the HTTP layer").context("Failed to build HTTP client");
}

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

namespace {

// One prepared transfer on the client's shared handle.
struct Transfer {
    CURL* curl;
    std::string method;
    SList header_list;
    std::string response;
    char error[CURL_ERROR_SIZE] = {0};

    Transfer(CURL* c, const std::string& verb, const std::string& url, const HeaderMap& headers, bool insecure,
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
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    }

    void set_body(const std::string& body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // A body would otherwise turn a GET into a POST.
        if (method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    }

    std::uint16_t status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return static_cast<std::uint16_t>(code);
    }

    // Runs the transfer; failures carry the sending or the reading context.
    void perform(const std::string& send_ctx, const std::string& read_ctx) {
        CURLcode rc = curl_easy_perform(curl);
        if (rc == CURLE_OK) return;
        std::string msg = transport_message(rc, error);
        throw Error(msg).context(got_response(curl) ? read_ctx : send_ctx);
    }
};

}  // namespace

BytesResponse fetch_plain(const std::string& url, const HeaderMap& headers, const std::string& agent) {
    struct Easy {
        CURL* curl = curl_easy_init();
        ~Easy() {
            if (curl) curl_easy_cleanup(curl);
        }
    } easy;
    if (!easy.curl) throw Error("could not initialise the HTTP layer").context("fetching " + url);
    Transfer t(easy.curl, "GET", url, headers, false, 0);
    curl_easy_setopt(easy.curl, CURLOPT_USERAGENT, agent.c_str());
    CURLcode rc = curl_easy_perform(easy.curl);
    if (rc != CURLE_OK) {
        Error failure(*t.error ? t.error : curl_easy_strerror(rc));
        // Once an answer has begun, the failure is in reading its body.
        if (!got_response(easy.curl)) failure.context("fetching " + url);
        throw failure;
    }
    return {t.status(), std::move(t.response)};
}

JsonResponse RavuClient::send_raw(std::string_view method_view, const std::string& path, const std::optional<Json>& body) {
    std::string method(method_view);
    std::string url = url_for(path);
    Transfer t(handle_->curl, method, url, scoped_to(headers(), base_url_, url), insecure_, timeout_ms_);
    std::string payload;
    if (body) {
        payload = dump_compact(*body);
        t.set_body(payload);
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        t.set_body(payload);
    }
    t.perform(method + " " + url, "reading response from " + url);
    std::uint16_t status = t.status();
    return {status, response_body(status, t.response)};
}

JsonResponse RavuClient::request_raw(const std::string& method, const std::string& path, const std::optional<Json>& body) {
    std::string upper = method;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!is_http_token(upper)) throw Error(fmt::format("not an HTTP method token: {:?}", method)).context("invalid HTTP method");
    return send_raw(upper, path, body);
}

JsonResponse RavuClient::post_raw(const std::string& path, const Json& body) { return send_raw("POST", path, body); }

Json RavuClient::send(std::string_view method, const std::string& path, const std::optional<Json>& body) {
    JsonResponse r = send_raw(method, path, body);
    if (succeeded(r.status)) return std::move(r.body);
    std::string message = r.body.is_object() && r.body.contains("error") && r.body["error"].is_string()
                              ? r.body["error"].get<std::string>()
                              : dump_compact(r.body);
    bail("{} {} returned {}: {}", method, path, r.status, message);
}

Json RavuClient::get(const std::string& path) { return send("GET", path); }

Json RavuClient::put(const std::string& path, const Json& body) { return send("PUT", path, body); }

JsonResponse RavuClient::post_multipart(const std::string& path, const MultipartForm& form) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "POST", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    curl_mime* mime = curl_mime_init(handle_->curl);
    struct MimeGuard {
        curl_mime* m;
        ~MimeGuard() { curl_mime_free(m); }
    } guard{mime};
    // Files stay open until the transfer is over; each is read as it is sent.
    std::vector<std::unique_ptr<PartFile>> files;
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
            curl_mime_data(part, p.data.data(), p.data.size());
        }
    }
    curl_easy_setopt(handle_->curl, CURLOPT_MIMEPOST, mime);
    t.perform("POST " + url, "reading response from " + url);
    std::uint16_t status = t.status();
    return {status, response_body(status, t.response)};
}

BytesResponse RavuClient::get_bytes(const std::string& path) {
    std::string url = url_for(path);
    Transfer t(handle_->curl, "GET", url, scoped_to(auth_headers(), base_url_, url), insecure_, timeout_ms_);
    t.perform("GET " + url, "reading bytes from " + url);
    return {t.status(), std::move(t.response)};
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
