/*
 * Runs an HTTP server on a thread of its own, logs each request it handles and answers from a
 * table of routes. The constructor registers catch-all handlers; those for methods with a body
 * first collect it, and both kinds end in Impl::handle, which picks a route and turns its Reply
 * into the response. The log and the routes are shared by the test's thread and the server's
 * threads under one mutex, and the accessors hand out copies. Routes can therefore be added while
 * the server is running.
 */
#include "support/fake_registry.hpp"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "support/child_process.hpp"

namespace orik::test {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // Impl::handle stores header names in lower case, so the name asked for is lowered too. For a
    // header sent more than once this gives just one of the values; `headers` holds them all.
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(key);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Json RecordedRequest::json() const { return parse_or_discarded(body); }

// The false leaves a plus sign as it is, since only queries use it for a space: "a+b%20c" becomes
// "a+b c".
std::string RecordedRequest::decoded_path() const { return httplib::detail::decode_url(path, false); }

std::optional<std::string> RecordedRequest::param(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}
Reply Reply::json(int status, const Json& body) { return text(status, dump_compact(body), "application/json"); }
Reply Reply::empty(int status) { return text(status, ""); }
Reply Reply::stream(std::vector<std::string> chunks, bool drop) {
    Reply r = text(200, "", "application/zip");
    r.chunks = std::move(chunks);
    r.drop = drop;
    return r;
}
Reply Reply::stalled(std::vector<std::string> chunks) {
    Reply r = stream(std::move(chunks));
    r.stall = true;
    return r;
}
Reply Reply::held(std::vector<std::string> chunks, std::shared_future<void> go) {
    Reply r = stream(std::move(chunks));
    r.held_after_first = std::move(go);
    return r;
}
Reply Reply::dropped() {
    // With no chunks and `drop` set, the provider in Impl::handle fails on its first call, so no
    // byte of the body is written.
    Reply r = stream({}, true);
    r.content_type = "application/json";
    return r;
}

Reply Reply::endless_body(std::optional<std::uint64_t> announced_length) {
    Reply r = text(200, "", "application/octet-stream");
    r.endless = true;
    r.announced_length = announced_length;
    return r;
}

namespace {

// The server's threads, each connection counted as a ServerTask while it is
// served, what it held freed before the count ends.
class CountedTasks : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        pool_.enqueue([fn = std::move(fn)]() mutable {
            ServerTask task;
            fn();
            // The closure outlives its own locals. Without this reset, what fn holds would be
            // freed only after `task` had ended the count.
            fn = nullptr;
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    // A delayed, held or stalled reply keeps one of these threads busy for as long as it lasts.
    httplib::ThreadPool pool_{CPPHTTPLIB_THREAD_POOL_COUNT};
};

}  // namespace

struct FakeRegistry::Impl {
    httplib::Server server;
    std::thread thread;
    // Guards `log` and `routes`, including each route's `hit` flag.
    mutable std::mutex mutex;
    std::vector<RecordedRequest> log;
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
        bool prefix = false;
        bool hit = false;  // answered at least one request
        bool matches(const std::string& m, const std::string& p) const {
            return method == m && (prefix ? p.starts_with(path) : p == path);
        }
    };
    std::vector<Route> routes;

    void handle(const httplib::Request& req, httplib::Response& res, std::string body = {},
                std::vector<FormPart> parts = {}) {
        RecordedRequest rec;
        rec.method = req.method;
        // The target as it came over the wire: a decoded path would hide
        // what the client actually built.
        rec.target = req.target;
        // Without a query find gives npos and substr keeps the whole target; "/a%2Fb?x=1" gives
        // "/a%2Fb".
        rec.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [k, v] : req.headers) {
            std::string key = k;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            rec.headers.emplace(key, v);
        }
        // The library leaves req.body empty when a content reader is used, so the bytes come from
        // the caller's `body` then.
        rec.body = req.body.empty() ? std::move(body) : req.body;
        for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
        for (const auto& [name, file] : req.files) {
            rec.form[name] = file.content;
            if (!file.filename.empty()) rec.form_filenames[name] = file.filename;
            if (!file.content_type.empty()) rec.form_content_types[name] = file.content_type;
        }
        for (const FormPart& part : parts) {
            // When a name is repeated the last part wins in `form`; `parts` keeps every one in
            // order.
            rec.form[part.name] = part.content;
            if (part.filename) rec.form_filenames[part.name] = *part.filename;
            if (!part.content_type.empty()) rec.form_content_types[part.name] = part.content_type;
        }
        rec.parts = std::move(parts);
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Logged before the handler and any delay, so a test can see a request whose answer is
            // still held back. It is a copy, as the handler needs `rec` afterwards.
            log.push_back(rec);
            // Searched from the newest rule back, with no preference for exact paths: a prefix
            // rule for "/" added after an exact one for "/a" answers "/a" too.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it)
                if (it->matches(req.method, rec.path)) {
                    // Copied out because a route added once the lock is released may move the
                    // vector's elements.
                    handler = it->handler;
                    it->hit = true;
                    break;
                }
        }
        // Runs without the lock, so a handler may call back into the registry. Handlers can run on
        // several threads at once and must guard what they share.
        Reply reply = handler ? handler(rec) : Reply::json(404, Json{{"error", "no such route in the fake registry"}});
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.endless) {
            // Shared with the provider, which the server calls after this function has returned.
            auto piece = std::make_shared<std::string>(std::size_t{64} << 10, '{');
            auto write = [piece](std::size_t, httplib::DataSink& sink) { return sink.write(piece->data(), piece->size()); };
            if (reply.announced_length)
                res.set_content_provider(static_cast<std::size_t>(*reply.announced_length), reply.content_type,
                                         [piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                             (void)offset;
                                             // `length` is what remains of the announced size, so
                                             // the last piece is cut to fit: 100000 bytes go out
                                             // as 65536 and then 34464.
                                             return sink.write(piece->data(), std::min(length, piece->size()));
                                         });
            else
                res.set_chunked_content_provider(reply.content_type, write);
            return;
        }
        // An empty chunk list comes in here only with `drop`. `stall` and `held_after_first` have
        // an effect only inside this branch, so they need at least one chunk.
        if (!reply.chunks.empty() || reply.drop) {
            auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
            // The provider is called once per step, so its position has to live outside the call.
            auto next = std::make_shared<std::size_t>(0);
            bool drop = reply.drop;
            bool stall = reply.stall;
            std::shared_future<void> held = reply.held_after_first;
            res.set_chunked_content_provider(reply.content_type, [chunks, next, drop, stall, held](
                                                                     std::size_t, httplib::DataSink& sink) {
                // Index 1 means the first chunk has been written. With three chunks, call one
                // writes, call two waits and writes, call three writes and call four ends the
                // body. After the minute it goes on even if the future is not ready.
                if (*next == 1 && held.valid()) held.wait_for(std::chrono::minutes(1));
                if (*next < chunks->size()) {
                    const std::string& chunk = (*chunks)[(*next)++];
                    return sink.write(chunk.data(), chunk.size());
                }
                // Returning false makes the server break off without the closing chunk, so the
                // client can tell the body was cut. This is checked before `stall`, so `drop` wins
                // when both are set.
                if (drop) return false;
                if (stall) {
                    // Asked again until the registry stops: nothing written
                    // keeps the answer open.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return true;
                }
                // Writes the closing chunk that marks the body as complete.
                sink.done();
                return true;
            });
            return;
        }
        // Only an empty 204 goes out without a content type; other empty replies still carry
        // theirs.
        if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
    }
};

FakeRegistry::FakeRegistry(const std::string& host) : impl_(std::make_unique<Impl>()), host_(host) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    // Bodies are read here rather than by the server, so multipart parts keep
    // their order across names and their own headers can be checked.
    auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
        std::string body;
        std::vector<FormPart> parts;
        if (req.is_multipart_form_data()) {
            read(
                [&](const httplib::MultipartFormData& file) {
                    // The reader announces each part before its data, so the data callback can
                    // append to the last entry.
                    parts.push_back({file.name,
                                     file.filename.empty() ? std::nullopt : std::optional<std::string>(file.filename),
                                     file.content_type, ""});
                    return true;
                },
                [&](const char* data, std::size_t n) {
                    parts.back().content.append(data, n);
                    return true;
                });
        } else {
            read([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
        }
        impl_->handle(req, res, std::move(body), std::move(parts));
    };
    // Every path matches, so the route table alone decides the answer and requests without a route
    // are logged as well.
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", with_body);
    impl_->server.Put(".*", with_body);
    impl_->server.Patch(".*", with_body);
    impl_->server.Delete(".*", with_body);
    impl_->server.Options(".*", handler);
    // Headers and body leave in separate writes; without this each answer
    // waits out the client's delayed acknowledgement.
    impl_->server.set_tcp_nodelay(true);
    // Each connection is counted while it is served (see ServerTask).
    impl_->server.new_task_queue = [] { return new CountedTasks; };
    // Binding happens before the thread starts, so the port is known, and a failure throws with no
    // thread left to join.
    port_ = impl_->server.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("fake registry could not bind to " + host_);
    // Blocks in its thread until stop(). The loop below waits for the server to run because stop()
    // has no effect before that, and the destructor's join would then never return.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRegistry::~FakeRegistry() {
    // Stopping ends stalled replies. The join then waits for requests still being served, which
    // use `impl_`, so a held or delayed reply can hold it up.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeRegistry::url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void FakeRegistry::on(const std::string& method, const std::string& path, Reply reply) {
    // The reply is copied for each request, so the route can answer any number of times.
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeRegistry::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({method, path, std::move(handler)});
}

void FakeRegistry::on_prefix(const std::string& method, const std::string& prefix, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.push_back({method, prefix, std::move(handler), true});
}

std::vector<RecordedRequest> FakeRegistry::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// `path` is compared with the raw path, so it must be given still percent-encoded and without a
// query.
std::vector<RecordedRequest> FakeRegistry::requests_to(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

// Routes are compared by method and path text, and each such pair is listed once. Prefix routes
// are included under their prefix.
std::vector<std::string> FakeRegistry::unrequested_routes() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> out;
    auto key = [](const Impl::Route& route) { return route.method + " " + route.path; };
    std::vector<std::string> hit;
    for (const Impl::Route& route : impl_->routes)
        if (route.hit) hit.push_back(key(route));
    // A rule set up again later replaces the earlier one: the path counts as
    // requested when either answered.
    for (const Impl::Route& route : impl_->routes)
        if (std::find(hit.begin(), hit.end(), key(route)) == hit.end() &&
            std::find(out.begin(), out.end(), key(route)) == out.end())
            out.push_back(key(route));
    return out;
}

void FakeRegistry::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    // Only the log is emptied. The routes keep their `hit` flags, so unrequested_routes still
    // counts earlier requests.
    impl_->log.clear();
}

}  // namespace orik::test
