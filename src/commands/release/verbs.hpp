#pragma once
// The asset verbs of `release`, which do more than forward one request.
#include <optional>
#include <string>

#include "commands/release/release.hpp"

namespace orik::commands::release {

// Uploads the regular files among `v.files` as assets tagged with the
// requested platform and arch, and explains what the registry stored.
void upload(RavuClient& client, const Upload& v);

struct DownloadRequest {
    std::string reference;
    std::string version;
    std::optional<std::string> platform;
    std::optional<std::string> arch;
    std::string out;      // download only
    bool verify = false;  // check the digests, write nothing
};

// Fetches the version's assets that suit the requested platform and arch and
// writes them under `out`, or only checks their published sha256 digests.
void download(RavuClient& client, const DownloadRequest& request);

}  // namespace orik::commands::release
