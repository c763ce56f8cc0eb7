#include "output.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#ifdef ORIK_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

#include "access/refusal.hpp"
#include "hints/catalog.hpp"
#include "hints/error_map.hpp"
#include "util/utf8.hpp"

namespace orik::output {

std::atomic<bool> JSON_MODE{false};

namespace {

void write(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

Hints with_kept_advice(Hints hints, const Refusal* covered) {
    for (Hint& kept : advice_kept(covered))
        if (std::none_of(hints.begin(), hints.end(), [&](const Hint& h) { return h.cmd == kept.cmd; }))
            hints.push_back(std::move(kept));
    return hints;
}

namespace {

void print_hinted(std::string_view status, const Json& data, const Hints& hints, bool to_stderr) {
    std::FILE* stream = to_stderr ? stderr : stdout;
    // Written as it is made, never built as one value or one text first: the
    // data is often a whole registry answer, and a copy of it, or its pretty
    // text, can cost many times its size.
    if (json_mode()) {
        try {
            write(stream, "{\n  \"status\": " + dump_compact(Json(std::string(status))) + ",\n  \"data\": ");
            write_pretty(stream, data, 2);
            if (!hints.empty()) {
                write(stream, ",\n  \"hints\": [");
                for (std::size_t i = 0; i < hints.size(); ++i) {
                    write(stream, i == 0 ? "\n    " : ",\n    ");
                    write_pretty(stream, hints[i].to_json(), 4);
                }
                write(stream, "\n  ]");
            }
            write(stream, "\n}\n");
        } catch (const std::exception&) {
            write(stream, "{\"status\":\"error\"}\n");
        }
        std::fflush(stream);
        return;
    }
    if (!data.is_null()) {
        write_pretty(stream, data);
        write(stream, "\n");
    }
    std::fflush(stream);
    for (const Hint& h : hints) write(stderr, h.render_human() + "\n");
    std::fflush(stderr);
}

}  // namespace

void print_envelope(std::string_view status, const Json& data, const Hints& hints, bool to_stderr) {
    print_hinted(status, data, with_kept_advice(hints), to_stderr);
}

void note(std::string_view line) {
    write(stderr, escape_controls(line) + "\n");
    std::fflush(stderr);
}

void append_new_codes(Hints& base, Hints derived) {
    if (base.empty()) {
        base = std::move(derived);
        return;
    }
    std::set<std::string> codes;
    for (const Hint& h : base) codes.insert(h.code);
    for (Hint& h : derived)
        if (!codes.count(h.code)) base.push_back(std::move(h));
}

void emit(const Json& data, Hints hints) {
    append_new_codes(hints, hints::catalog::from_success_body_with(data, std::nullopt));
    print_envelope("ok", data, hints, false);
}

Hints error_hints(std::uint16_t status, const Json& body) {
    Hints hints = hints::error_map::from_response(status, body);
    append_new_codes(hints, hints::catalog::from_hints_array(body, std::nullopt));
    return hints;
}

Json failure_data(std::uint16_t status, const Json& body) {
    Json data = Json::object();
    data["http_status"] = status;
    data["response"] = body;
    return data;
}

void emit_error(std::uint16_t status, const Json& body) {
    print_envelope("error", failure_data(status, body), error_hints(status, body), true);
    exit_process(1);
}

void fail(const Json& data, const Hints& hints) {
    print_envelope("error", data, hints, true);
    exit_process(1);
}

void print_error_and_exit(const Error& error, const Hints& more) {
    Json data = Json::object();
    data["error"] = error.text();
    Hints hints = hints::error_map::from_error(error.text());
    // The commands the refusal advises, each as it is to be pasted: the
    // error's text is printed as JSON, where a quote in a command shows
    // escaped.
    for (Hint& advised : advised_hints(error)) hints.push_back(std::move(advised));
    hints.insert(hints.end(), more.begin(), more.end());
    print_hinted("error", data, with_kept_advice(std::move(hints), error.refusal()), true);
    exit_process(1);
}

void unavailable(const Json& data, Hint hint) {
    print_envelope("unavailable", data, Hints{std::move(hint)}, false);
}

void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef ORIK_SANITIZE
    // _Exit skips the leak check that runs at a normal exit; run it here, on
    // the way the program really ends, rather than exiting through exit and
    // its static destructors, which the program never runs.
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace orik::output
