// Downloading a skill from the public source repository. This talks to the
// source-hosting service, never to the registry: a plain client of its own,
// without the registry's headers, token or TLS settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "access/process.hpp"
#include "client/ravu_client.hpp"
#include "commands/skills/skills.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace orik::commands::skills {
namespace {

constexpr const char* CONTENTS_PATH = "/repos/orik-inc/orik-wiki-cli/contents/skills/";

const std::map<std::uint16_t, const char*>& reason_phrases() {
    static const std::map<std::uint16_t, const char*> table = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
        {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    return table;
}

// "404 Not Found"; just the number for a status without a standard phrase.
std::string status_text(std::uint16_t status) {
    auto it = reason_phrases().find(status);
    return it == reason_phrases().end() ? std::to_string(status) : fmt::format("{} {}", status, it->second);
}

// The token of the source-hosting service's own command-line tool, asked
// afresh each time; any failure means downloading without one.
std::optional<std::string> gh_token() {
    try {
        ProcessOptions options;
        options.capture_stdout = true;
        options.capture_stderr = true;
        options.null_stdin = true;
        ProcessResult result = run_process({"gh", "auth", "token"}, options);
        if (!result.success() || !utf8_valid(result.out)) return std::nullopt;
        return std::string(ascii_trim(result.out));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

std::string fetch_skill(const std::string& name, const std::string& api_base) {
    std::optional<std::string> token = gh_token();
    std::string url = api_base + CONTENTS_PATH + name + "/SKILL.md";

    HeaderMap headers{{"Accept", "application/vnd.github.raw+json"}};
    // A token with a line break in it would smuggle in headers of its own.
    if (token && token->find_first_of("\r\n") == std::string::npos)
        headers.emplace_back("Authorization", "Bearer " + *token);
    auto [status, body] = fetch_plain(url, headers, "orik-wiki-cli");
    if (!succeeded(status)) bail("failed to download skill '{}': HTTP {}", name, status_text(status));
    return utf8_lossy(body);
}

}  // namespace orik::commands::skills
