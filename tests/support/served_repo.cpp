/*
 * Registers handlers that answer directory listings and file bytes from two maps. The handlers own
 * copies, so the ServedRepo may change or die after serve() without affecting them.
 */
#include "support/served_repo.hpp"

namespace orik::test {

void ServedRepo::serve(FakeRegistry& registry, const std::string& page) const {
    auto listings_copy = listings;
    registry.on("GET", "/api/pages/" + page + "/files", [listings_copy](const RecordedRequest& req) {
        // A request without "path" looks up the empty key, so the top directory's listing belongs
        // under "".
        auto it = listings_copy.find(req.param("path").value_or(""));
        if (it == listings_copy.end()) return Reply::json(404, {{"error", "no such directory"}});
        return Reply::json(200, {{"files", it->second}});
    });
    if (files.empty()) return;
    std::string prefix = "/api/pages/" + page + "/files/";
    auto files_copy = files;
    registry.on_prefix("GET", prefix, [files_copy, prefix](const RecordedRequest& req) {
        // The raw prefix's length is cut from the decoded path, so `page` must contain nothing
        // percent-encoded.
        auto it = files_copy.find(req.decoded_path().substr(prefix.size()));
        if (it == files_copy.end()) return Reply::json(404, {{"error", "no such file"}});
        return Reply::text(200, it->second, "application/octet-stream");
    });
}

}  // namespace orik::test
