// `release download` and `release verify`: one pass over a version's assets
// that suit the requested platform and arch.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "access/held_place.hpp"
#include "access/others_entry.hpp"
#include "access/place_error.hpp"
#include "access/temp_copy.hpp"
#include "access/write_below.hpp"
#include "commands/common.hpp"
#include "commands/release/asset_list.hpp"
#include "commands/release/shared.hpp"
#include "commands/release/verbs.hpp"
#include "commands/routes.hpp"
#include "core/integrity.hpp"
#include "hints/catalog.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"
#include "util/sha256.hpp"
#include "util/write_all.hpp"

namespace orik::commands::release {
namespace {

namespace fs = std::filesystem;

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
    // Held from before the first request, made only once an asset is to be
    // written: every asset goes below the one directory. One another user
    // laid is refused before anything is asked.
    std::optional<HeldPlace> out;
    if (!request.verify) out.emplace(request.out, Whose::users_or_roots);
    if (out) refuse_others_entry(*out, "writing");
    routes::Route list{.method = "GET",
                       .path = "/api/packages/{ref}/{version}/assets",
                       .params = {{"ref", request.reference}, {"version", request.version}}};
    JsonResponse listed = routes::send(client, list);
    if (!common::succeeded(listed.status)) output::emit_error(listed.status, listed.body);

    Json records = Json::array();
    bool all_good = true;
    // A download killed mid-asset left the asset's temporary copy in --out;
    // it goes when the asset is written again.
    LeftoverCopies leftovers;
    for (const ListedAsset& asset : listed_assets(listed.body, request.platform, request.arch)) {
        Json record = record_head(asset.filename, asset.platform, asset.arch);
        if (!request.verify && !asset.local) {
            record["ok"] = false;
            record["error"] = "unsafe file name";
            records.push_back(std::move(record));
            continue;
        }
        // The way to the file is opened first (missing directories made, 0777
        // less the umask): a name through a link in --out is never written
        // through and costs no request.
        std::optional<FileBelow> file;
        // A file that cannot be written is named as `repo pull` names it.
        fs::path path = request.verify ? fs::path() : fs::path(request.out) / *asset.local;
        // A refusal names --out, whose it is and what to do.
        auto writing = [&](const fs::path& shown, auto&& step) {
            with_context(fmt::format("writing {}", shown.string()),
                         [&] { on_place(Place{out->made(), request.out}, step, nullptr, true); });
        };
        if (!request.verify) {
            writing(path, [&] {
                file.emplace(out->get(), request.out, *asset.local, BelowOptions{.leftovers = &leftovers});
            });
            if (!file->refused().empty()) {
                record["ok"] = false;
                record["error"] = "not written: " + file->refused();
                records.push_back(std::move(record));
                continue;
            }
        }
        // The asset goes to its file as it arrives, its digest taken on the
        // way; verify only hashes it.
        Sha256 hash;
        BytesResponse fetched = client.get_streamed(asset.url, DOWNLOAD_CAP, [&](std::string_view piece) {
            hash.update(piece);
            if (file) writing(path, [&] { write_all(file->fd(), piece); });
        });
        if (!common::succeeded(fetched.status)) {
            all_good = false;
            record["ok"] = false;
            record["http_status"] = fetched.status;
            records.push_back(std::move(record));
            continue;
        }
        std::string computed = core::integrity::sha256_finish(hash);
        const std::string& published = asset.sha256;
        bool ok = checks_out(computed, published);
        if (!ok) all_good = false;
        if (request.verify) {
            record["integrity_ok"] = ok;
            record["expected"] = published;
            record["computed"] = computed;
        } else {
            // A published digest that does not match must not replace a good
            // file of the same name: the bytes are kept aside for inspection.
            std::optional<std::string> aside;
            if (!ok && !published.empty()) {
                // Cut to fit where the asset's own name fills a name.
                aside = name_with_suffix(asset.local->filename().native(), ".mismatch");
                path.replace_filename(*aside);
            }
            writing(path, [&] { file->commit(aside); });
            record["path"] = path.string();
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
