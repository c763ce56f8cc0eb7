// Downloading a skill from the public source repository. This talks to the
// source-hosting service, never to the registry: a plain client of its own,
// without the registry's headers, token or TLS settings.
#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/skills/skills.hpp"
#include "util/error.hpp"
#include "util/process.hpp"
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

size_t append_to_string(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

struct Download {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Download() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

}  // namespace

std::string fetch_skill(const std::string& name, const std::string& api_base) {
    std::optional<std::string> token = gh_token();
    std::string url = api_base + CONTENTS_PATH + name + "/SKILL.md";

    Download d;
    if (!d.curl) throw Error("could not initialise the HTTP layer").context("fetching " + url);
    d.headers = curl_slist_append(d.headers, "Accept: application/vnd.github.raw+json");
    // A token with a line break in it would smuggle in headers of its own.
    if (token && token->find_first_of("\r\n") == std::string::npos)
        d.headers = curl_slist_append(d.headers, ("Authorization: Bearer " + *token).c_str());
    std::string body;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(d.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(d.curl, CURLOPT_USERAGENT, "orik-wiki-cli");
    curl_easy_setopt(d.curl, CURLOPT_HTTPHEADER, d.headers);
    curl_easy_setopt(d.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(d.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(d.curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(d.curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(d.curl, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(d.curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(d.curl);
    long status = 0;
    curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        Error failure(*error ? error : curl_easy_strerror(rc));
        // Once an answer has begun, the failure is in reading its body.
        if (status == 0) failure.context("fetching " + url);
        throw failure;
    }
    if (status < 200 || status > 299)
        bail("failed to download skill '{}': HTTP {}", name, status_text(static_cast<std::uint16_t>(status)));
    return utf8_lossy(body);
}

}  // namespace orik::commands::skills
