// config.json as the program loads it from the user's configuration
// directory; what loads must save and load back unchanged.
#include <cstdlib>

#include "config.hpp"
#include "input.hpp"
#include "util/error.hpp"

using namespace orik;

namespace {

bool same(const Config& a, const Config& b) {
    return a.registry_url == b.registry_url && a.api_token == b.api_token && a.insecure == b.insecure &&
           a.aliases == b.aliases;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("XDG_CONFIG_HOME", fuzz::scratch_dir().c_str(), 1);
    std::filesystem::create_directories(fuzz::scratch_dir() / "orik-wiki");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input(Config::path(), data, size);
    Config config;
    try {
        config = Config::load();
    } catch (const Error& e) {
        // Every failure names the file it read.
        FUZZ_CHECK(e.chain().front().find(Config::path().string()) != std::string::npos);
        return 0;
    }
    Config again = Config::parse(Config::serialise(config));
    FUZZ_CHECK(same(config, again));
    config.registry_base_url();
    config.resolved_insecure();
    return 0;
}
