#pragma once
// Building a package version from source: showing the registry's build plan,
// and running it here to vouch for the artifact it produces.
#include <filesystem>
#include <string>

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
// vouches for it; prints the outcome. A refused vouch ends the process.
void execute_and_vouch(RavuClient& client, const Json& plan, const std::string& version);

// Unpacks a gzip-compressed tarball into `dest` without restoring owners or
// set-id bits.
void extract_tgz(const std::filesystem::path& tarball, const std::filesystem::path& dest);

// `output` under `src`, else under the one top-level directory of `src`.
std::filesystem::path resolve_output(const std::filesystem::path& src, const std::string& output);

// `pkg audit`: which installed versions their publishers have deprecated.
void audit(RavuClient& client);

}  // namespace orik::commands::pkg::build
