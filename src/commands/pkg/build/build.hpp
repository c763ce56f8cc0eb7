#pragma once
// Building a package version from source: showing the registry's build plan,
// and running it here to vouch for the artifact it produces.
#include <filesystem>
#include <string>

#include "access/open_below.hpp"
#include "access/unique_fd.hpp"
#include "client/fwd.hpp"
#include "commands/pkg/pkg.hpp"
#include "hints/hint.hpp"
#include "util/json.hpp"

namespace orik::commands::pkg::build {

// `pkg build`: the plan with advice, or with `run` the build itself.
void run(const Build& args, RavuClient& client);

// NEEDS_BUILD with the recipe, then BUILD_PROVENANCE when a vouched build exists.
Hints needs_build_hints(const Json& plan, const std::string& name, const std::string& version);

// Downloads and screens the source, runs the recipe, digests the output and
// vouches for it; prints the outcome. The work directory is made in the
// temporary directory `temp`, held from before the command's first request.
// A refused vouch ends the process.
void execute_and_vouch(RavuClient& client, const Json& plan, const std::string& version, const HeldDir& temp);

// Unpacks the gzip-compressed tarball open as `tarball` into the open
// directory `dest` without restoring owners or set-id bits.
void extract_tgz(int tarball, int dest);

// A build output found, open as an O_PATH descriptor, and its path as
// messages and the result give it.
struct BuildOutput {
    UniqueFd fd;
    std::filesystem::path shown;
};

// `output` below the open directory `src` (whose path is `src_shown`), else
// below its one top-level directory, reached through no link; an absolute
// `output` as it stands.
BuildOutput resolve_output(int src, const std::filesystem::path& src_shown, const std::string& output);

// `pkg audit`: which installed versions their publishers have deprecated.
void audit(RavuClient& client);

}  // namespace orik::commands::pkg::build
