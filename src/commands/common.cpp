/*
 * Turns what a user typed into the parts of a registry request and prints the answer that comes
 * back. References pass through split_ref, which refuses dot segments; parse_slug_spec first takes
 * the version off, and pkg_path_segment encodes the two halves it returns. Paths and query values
 * go through percent_encode as well. On the way back, finish picks the output by status. No state
 * is kept between calls, and bad input ends in bail.
 */
#include "commands/common.hpp"

#include "access/fs.hpp"
#include "output.hpp"
#include "util/error.hpp"
#include "util/path_parts.hpp"
#include "util/utf8.hpp"

namespace orik::commands::common {
namespace {

// An owner or slug of "." or ".." would climb out of the route it is put in.
void refuse_dot_segment(const std::string& segment, const std::string& reference) {
    // The whole segment is compared, so "..." and "a.b" pass. Encoding would not help here,
    // because percent_encode keeps a dot as it is.
    if (segment == "." || segment == "..")
        bail("invalid reference {:?}: an owner or slug cannot be \".\" or \"..\"", reference);
}

}  // namespace

SlugSpec parse_slug_spec(const std::string& reference) {
    auto at = reference.rfind('@');
    SlugSpec spec{reference, "latest"};
    if (at != std::string::npos && at != 0) {
        std::string version = reference.substr(at + 1);
        spec = {reference.substr(0, at), version.empty() ? "latest" : version};
    }
    // Called only for its refusal; the result is dropped. It must see the name without its
    // version, as "..@1" would pass while ".." does not.
    split_ref(spec.name);
    return spec;
}

std::pair<std::optional<std::string>, std::string> split_ref(const std::string& name) {
    auto slash = name.find('/');
    if (slash == std::string::npos) {
        refuse_dot_segment(name, name);
        return {std::nullopt, name};
    }
    // Further slashes stay in the rest: "a/b/c" gives "a" and "b/c". A leading slash gives an
    // empty owner, which is not the same as no owner.
    std::string owner = name.substr(0, slash), rest = name.substr(slash + 1);
    refuse_dot_segment(owner, name);
    refuse_dot_segment(rest, name);
    return {std::move(owner), std::move(rest)};
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a byte above 0x7F in a signed char would give a negative index into `hex`.
    // The two bytes of "é", C3 and A9, become "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string pkg_path_segment(const std::string& name) {
    auto [owner, rest] = split_ref(name);
    if (!owner) return percent_encode(rest);
    // The slash is added after encoding, which would turn it into "%2F".
    return percent_encode(*owner) + "/" + percent_encode(rest);
}

std::string encode_path_segments(std::string_view path) {
    std::vector<std::string> encoded;
    for (std::string_view part : PathParts(path)) {
        if (part == "." || part == "..")
            bail("refusing the repository path \"{}\": a \".\" or \"..\" part would address another path", path);
        encoded.push_back(percent_encode(part));
    }
    return fmt::format("{}", fmt::join(encoded, "/"));
}

std::string build_query(const std::vector<std::pair<std::string, std::optional<std::string>>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!value) continue;
        // `out` is empty until the first present value, so skipped pairs never leave a stray "&":
        // q="a b", no type and limit="5" give "?q=a%20b&limit=5". Keys are not encoded, so callers
        // must pass URL-safe ones.
        out += out.empty() ? "?" : "&";
        out += key + "=" + percent_encode(*value);
    }
    return out;
}

std::string read_user_text(const std::filesystem::path& path) {
    std::string text = read_named_file_raw(path);
    if (!utf8_valid(text)) bail("stream did not contain valid UTF-8");
    return text;
}

std::string notes_text(const std::optional<std::string>& message, const std::optional<std::string>& file) {
    if (file) return with_context(fmt::format("reading {}", *file), [&] { return read_user_text(*file); });
    if (message) return *message;
    bail("provide --message \"...\" or --file notes.md");
}

std::optional<std::string> body_from(const std::optional<std::string>& body,
                                     const std::optional<std::string>& body_file) {
    // Presence decides, not content: an empty --body is returned as empty text.
    if (body) return body;
    if (!body_file) return std::nullopt;
    try {
        return read_user_text(*body_file);
    } catch (Error& e) {
        throw e.context(fmt::format("cannot read --body-file {}", *body_file));
    }
}

void finish(const JsonResponse& response, Hints hints) {
    if (succeeded(response.status)) {
        output::emit(response.body, std::move(hints));
        return;
    }
    output::emit_error(response.status, response.body);
}

void emit_get(RavuClient& client, const std::string& path) { finish(client.send_raw("GET", path)); }

bool route_missing(const JsonResponse& response) {
    // A body that is not an object counts as having no "code". A 404 with a "code" is the route's
    // own answer, such as for an unknown page.
    return response.status == 404 && !(response.body.is_object() && response.body.contains("code"));
}

void print_unavailable(Json data, std::string message, std::optional<std::string> action,
                       std::optional<std::string> command) {
    Hint hint = Hint::warn("ENDPOINT_NOT_YET_AVAILABLE", std::move(message));
    if (action) hint.action = std::move(*action);
    if (command) hint.cmd = std::move(*command);
    output::unavailable(data, std::move(hint));
}

}  // namespace orik::commands::common
