#pragma once
// Turning user references into registry request paths, and the shared
// "send, then print" pattern of the command groups.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ravu_client.hpp"
#include "hints/hint.hpp"

namespace orik::commands::common {

struct SlugSpec {
    std::string name;
    std::string version;
};

// Splits at the last "@" (not at the first character); version "latest" when absent or empty.
SlugSpec parse_slug_spec(const std::string& reference);
// Splits at the first "/": (owner, rest); no owner without a "/".
std::pair<std::optional<std::string>, std::string> split_ref(const std::string& name);
// Owner and rest percent-encoded separately, joined by one "/".
std::string pkg_path_segment(const std::string& name);
// A repository file path for a request: each "/"-separated part
// percent-encoded, the parts (empty ones included) joined by "/". A "." or ".."
// part is refused: the HTTP layer, proxies and servers resolve them away, so
// "../../other/page" would address another page.
std::string encode_path_segments(std::string_view path);
// "?k=v&..." of the present values (percent-encoded), or "" when none is present.
std::string build_query(const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs);
// RFC 3986 unreserved bytes kept, every other byte as %XX (upper-case).
std::string percent_encode(std::string_view text);

// The whole of a regular file the user named, as UTF-8 text. Anything else
// behind the name (a named pipe, a device, a directory) is refused before a
// byte is read, so it can neither hang the command nor feed it without end.
// Fails with the bare reason; callers name the file in their own words.
std::string read_user_text(const std::filesystem::path& path);

// The notes of a package version, which two groups set: the --file text when
// one is named, else the --message text. Fails with "reading {path}:
// {reason}", or asks for one of them when neither is given.
std::string notes_text(const std::optional<std::string>& message, const std::optional<std::string>& file);

// The Markdown body of an issue or reply: `body` when given (the file is then
// not opened), else the whole `body_file` as UTF-8 text, else nothing. Fails
// with "cannot read --body-file {path}: {reason}".
std::optional<std::string> body_from(const std::optional<std::string>& body,
                                     const std::optional<std::string>& body_file);

// Whether the registry accepted the request (any 2xx status).
using orik::succeeded;

// Prints a 2xx answer as an "ok" envelope (with `hints` first), anything
// else as the error envelope (exit 1).
void finish(const JsonResponse& response, Hints hints = {});
// GET `path`, then `finish`.
void emit_get(RavuClient& client, const std::string& path);

// A registry answer that means "this route is not deployed here": a 404 whose
// body has no "code".
bool route_missing(const JsonResponse& response);
// Prints the "unavailable" envelope with ENDPOINT_NOT_YET_AVAILABLE.
void print_unavailable(Json data, std::string message, std::optional<std::string> action = std::nullopt,
                       std::optional<std::string> command = std::nullopt);

}  // namespace orik::commands::common
