// The result envelope of any registry body, in JSON and in human mode, for a
// success and for a failure. Fields: status (two bytes), body.
#include <cstdio>
#include <cstdlib>

#include "input.hpp"
#include "output.hpp"

using namespace orik;

namespace {

struct Printed {
    std::string out, err;
};

// What `body` writes to standard output and standard error. The printers use
// the C streams, so those are swapped for memory streams while it runs.
template <class F>
Printed printed(F body) {
    char *out_buf = nullptr, *err_buf = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* out = open_memstream(&out_buf, &out_size);
    std::FILE* err = open_memstream(&err_buf, &err_size);
    FUZZ_CHECK(out && err);
    std::FILE *saved_out = stdout, *saved_err = stderr;
    stdout = out;
    stderr = err;
    body();
    stdout = saved_out;
    stderr = saved_err;
    std::fclose(out);
    std::fclose(err);
    Printed result{std::string(out_buf, out_size), std::string(err_buf, err_size)};
    std::free(out_buf);
    std::free(err_buf);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f = fuzz::fields(data, size, 2);
    std::uint16_t status = fuzz::status_of(f[0]);
    Json body = fuzz::registry_body(f[1]);
    auto fail = [&] {
        output::print_envelope("error", output::failure_data(status, body), output::error_hints(status, body), true);
    };

    output::JSON_MODE = true;
    // Whatever the body holds, the envelope is one JSON document carrying it unchanged.
    Printed ok = printed([&] { output::emit(body); });
    Json envelope = Json::parse(ok.out);
    FUZZ_CHECK(envelope["status"] == "ok" && envelope["data"] == body && ok.err.empty());
    Printed failed = printed(fail);
    envelope = Json::parse(failed.err);
    FUZZ_CHECK(envelope["status"] == "error" && envelope["data"]["response"] == body && failed.out.empty());

    output::JSON_MODE = false;
    for (const Printed& human : {printed([&] { output::emit(body); }), printed(fail)})
        FUZZ_CHECK(human.out.find('\x1b') == std::string::npos && human.err.find('\x1b') == std::string::npos);
    return 0;
}
