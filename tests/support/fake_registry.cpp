#include "support/fake_registry.hpp"

#include <httplib.h>

#include <algorithm>
#include <thread>

namespace orik::test {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(key);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Json RecordedRequest::json() const { return parse_or_discarded(body); }

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}
Reply Reply::json(int status, const Json& body) { return text(status, dump_compact(body), "application/json"); }
Reply Reply::empty(int status) { return text(status, ""); }
Reply Reply::dropped() {
    Reply r = json(200, Json::object());
    r.drop = true;
    return r;
}

struct FakeRegistry::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> log;
    std::vector<std::tuple<std::string, std::string, Handler>> routes;

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        for (const auto& [k, v] : req.headers) {
            std::string key = k;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            rec.headers.emplace(key, v);
        }
        rec.body = req.body;
        for (const auto& [name, file] : req.files) {
            rec.form[name] = file.content;
            if (!file.filename.empty()) rec.form_filenames[name] = file.filename;
        }
        Handler handler;
        {
            std::lock_guard lock(mutex);
            log.push_back(rec);
            for (auto it = routes.rbegin(); it != routes.rend(); ++it)
                if (std::get<0>(*it) == req.method && std::get<1>(*it) == req.path) {
                    handler = std::get<2>(*it);
                    break;
                }
        }
        Reply reply = handler ? handler(rec) : Reply::json(404, Json{{"error", "no such route in the fake registry"}});
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.drop) {
            res.set_content_provider(
                1024, reply.content_type, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
    }
};

FakeRegistry::FakeRegistry(const std::string& host) : impl_(std::make_unique<Impl>()), host_(host) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    impl_->server.Options(".*", handler);
    port_ = impl_->server.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("fake registry could not bind to " + host_);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRegistry::~FakeRegistry() {
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeRegistry::url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void FakeRegistry::on(const std::string& method, const std::string& path, Reply reply) {
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeRegistry::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.emplace_back(method, path, std::move(handler));
}

std::vector<RecordedRequest> FakeRegistry::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<RecordedRequest> FakeRegistry::requests_to(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

void FakeRegistry::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

}  // namespace orik::test
