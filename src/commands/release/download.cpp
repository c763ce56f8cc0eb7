// `release download` and `release verify`: one pass over a version's assets
// that suit the requested platform and arch.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "commands/common.hpp"
#include "commands/release/assets.hpp"
#include "commands/release/shared.hpp"
#include "commands/routes.hpp"
#include "core/integrity.hpp"
#include "hints/catalog.hpp"
#include "util/json_read.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/write_below.hpp"

namespace orik::commands::release {
namespace {

namespace fs = std::filesystem;

namespace read = read;

// The asset's name as a path below the output directory, or nothing when the
// registry's name would lead elsewhere (absolute, "..", NUL) or names no file.
std::optional<fs::path> local_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        start = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Where the platform and arch filters let an asset through.
bool wanted(const DownloadRequest& request, const std::string& platform, const std::string& arch) {
    if (request.platform) {
        // Normalised per asset on purpose: an empty list never judges the flag.
        std::string os = normalize_platform(*request.platform);
        if (platform != os && platform != "any") return false;
    }
    if (request.arch && arch != *request.arch && arch != "universal" && arch != "any") return false;
    return true;
}

bool checks_out(std::string computed, std::string published) {
    auto strip = [](std::string& digest) {
        if (digest.starts_with("sha256-")) digest.erase(0, 7);
    };
    strip(computed);
    strip(published);
    return !published.empty() && computed == published;
}

Json record_head(const std::string& filename, const std::string& platform, const std::string& arch) {
    return {{"filename", filename}, {"platform", platform}, {"arch", arch}};
}

}  // namespace

void download(RavuClient& client, const DownloadRequest& request) {
    pkg_seg_owned(request.reference, request.verify ? "verify" : "download");
    routes::Route list{.method = "GET",
                       .path = "/api/packages/{ref}/{version}/assets",
                       .params = {{"ref", request.reference}, {"version", request.version}}};
    JsonResponse listed = routes::send(client, list);
    if (!common::succeeded(listed.status)) output::emit_error(listed.status, listed.body);

    static const Json no_assets = Json::array();
    const Json* assets = read::member(listed.body, "assets");
    if (!assets || !assets->is_array()) assets = &no_assets;
    Json records = Json::array();
    bool all_good = true;
    for (const Json& asset : *assets) {
        std::string platform = read::text(asset, "platform").value_or("any");
        std::string arch = read::text(asset, "arch").value_or("any");
        if (!wanted(request, platform, arch)) continue;
        std::string filename = read::text(asset, "filename").value_or("asset");
        std::string url = read::text(asset, "download_url").value_or("");
        if (url.empty()) continue;

        Json record = record_head(filename, platform, arch);
        std::optional<fs::path> name = local_name(filename);
        if (!request.verify && !name) {
            record["ok"] = false;
            record["error"] = "unsafe file name";
            records.push_back(std::move(record));
            continue;
        }
        BytesResponse fetched = client.get_bytes(url);
        if (!common::succeeded(fetched.status)) {
            all_good = false;
            record["ok"] = false;
            record["http_status"] = fetched.status;
            records.push_back(std::move(record));
            continue;
        }
        std::string computed = core::integrity::sha256_bytes(fetched.body);
        std::string published = read::text(asset, "sha256").value_or("");
        bool ok = checks_out(computed, published);
        if (!ok) all_good = false;
        if (request.verify) {
            record["integrity_ok"] = ok;
            record["expected"] = published;
            record["computed"] = computed;
        } else {
            // A published digest that does not match must not replace a good
            // file of the same name: the bytes are kept aside for inspection.
            fs::path below = *name;
            if (!ok && !published.empty()) below += ".mismatch";
            // Missing directories are created (0777 less the umask); one that
            // is a link is never written through.
            BelowResult placed = write_below(request.out, below, fetched.body);
            if (!placed.refused.empty()) {
                record["ok"] = false;
                record["error"] = "not written: " + placed.refused;
                records.push_back(std::move(record));
                continue;
            }
            record["path"] = (fs::path(request.out) / below).string();
            record["integrity_ok"] = ok;
        }
        records.push_back(std::move(record));
    }

    if (records.empty()) {
        Hint hint = Hint::warn("NO_ASSETS", "no matching release assets found");
        if (request.platform)
            hint = std::move(hint).with_action(
                fmt::format("no asset for platform '{}'; try without --platform to see all", *request.platform));
        output::unavailable({{"reference", request.reference}, {"version", request.version}}, std::move(hint));
        return;
    }
    Json data = {{"reference", request.reference}, {"version", request.version}, {"assets", std::move(records)}};
    if (!request.verify || all_good) {
        output::emit(data, hints::catalog::from_success_body_with(listed.body));
        return;
    }
    output::fail(data, {Hint::error("INTEGRITY_MISMATCH", "one or more assets failed sha256 verification")});
}

}  // namespace orik::commands::release
