#pragma once
// A registry stand-in on 127.0.0.1 (ephemeral port) that records every
// request and answers from a per-test table.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orik::test {

// One part of a multipart form, as it arrived.
struct FormPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;  // empty when the part named none
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path;    // the raw target without the query, as sent (not decoded)
    std::string target;  // path with the raw query, as sent
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::map<std::string, std::string> form;  // multipart fields (name -> content)
    std::map<std::string, std::string> form_filenames;
    std::map<std::string, std::string> form_content_types;  // only parts that carried a type
    std::vector<FormPart> parts;  // multipart parts in the order sent
    std::multimap<std::string, std::string> params;  // decoded query values

    std::optional<std::string> header(const std::string& name) const;
    Json json() const;  // the body parsed as JSON (discarded when it is not)
    std::optional<std::string> param(const std::string& name) const;
    // The path with its percent-escapes decoded, for stubs that serve by name.
    std::string decoded_path() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // Sent with chunked encoding, one write per chunk, instead of `body`;
    // with `drop` the connection is cut after the last one.
    std::vector<std::string> chunks;
    bool drop = false;
    // After the chunks nothing more comes, and the connection stays open
    // until the registry stops.
    bool stall = false;
    // When valid, the chunks after the first wait until it is ready (a
    // minute at most): the test acts while the client holds part of the body.
    std::shared_future<void> held_after_first;
    // A body that never ends (the same bytes over and over, chunked), or,
    // with `announced_length`, one that claims that length up front.
    bool endless = false;
    std::optional<std::uint64_t> announced_length;

    static Reply json(int status, const Json& body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain");
    static Reply empty(int status);
    static Reply stream(std::vector<std::string> chunks, bool drop = false);
    // A successful answer that sends `chunks` and then stalls.
    static Reply stalled(std::vector<std::string> chunks);
    // A successful answer that sends its first chunk, then the rest once `go`
    // is ready.
    static Reply held(std::vector<std::string> chunks, std::shared_future<void> go);
    // A connection that breaks before any of the answer's body arrives.
    static Reply dropped();
    // A successful answer whose body keeps coming until the client hangs up.
    static Reply endless_body(std::optional<std::uint64_t> announced_length = std::nullopt);
};

class FakeRegistry {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Binds to `host` (another loopback address makes an untrusted registry).
    explicit FakeRegistry(const std::string& host = "127.0.0.1");
    ~FakeRegistry();
    FakeRegistry(const FakeRegistry&) = delete;
    FakeRegistry& operator=(const FakeRegistry&) = delete;

    std::string url() const;
    int port() const { return port_; }

    // Answers METHOD on an exact raw path (query ignored). Later rules win.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on(const std::string& method, const std::string& path, Handler handler);
    // Answers METHOD on every path that starts with `prefix`.
    void on_prefix(const std::string& method, const std::string& prefix, Handler handler);

    std::vector<RecordedRequest> requests() const;
    // The requests whose method and path match.
    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
    void clear_requests();
    // "METHOD path" of every route set up with `on` that no request reached,
    // in the order they were set up.
    std::vector<std::string> unrequested_routes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string host_;
    int port_ = 0;
};

}  // namespace orik::test
