// Internal host names in shipped files.
#include "family_case.hpp"

namespace orik::core::lint::test {
namespace {

// Checks the scan of shipped files for internal host names: one warning per file with its distinct
// hosts sorted, and a summary line once more than five files are affected.
std::string per_file(const std::string& path, const std::string& hosts) {
    return "NONCANONICAL_HOST: " + path + " ships internal host(s) " + hosts +
           " to anonymous downloaders. wiki.orik.dev is the only canonical public origin; container and legacy hosts "
           "in shipped files usually mean the file was inherited from an old tarball rather than your source.";
}

TEST(LintHosts, NoncanonicalHost) {
    const std::string api = "api-1.orik.internal";
    std::vector<std::pair<std::string, std::string>> seven;
    for (int i = 1; i <= 7; ++i) seven.push_back({"f" + std::to_string(i) + ".txt", "db" + std::to_string(i) + ".orik.internal"});
    std::vector<Finding> seven_expected;
    // Files 1 to 5 are named; the summary below accounts for the remaining 7 - 5 = 2.
    for (int i = 1; i <= 5; ++i)
        seven_expected.push_back(warning(per_file("f" + std::to_string(i) + ".txt", "db" + std::to_string(i) + ".orik.internal")));
    seven_expected.push_back(warning("NONCANONICAL_HOST: 2 more shipped file(s) carry internal *.orik.internal hosts (first 5 listed)."));
    // Padding fixes the total size: the host has 19 characters, so 999,981 spaces make exactly
    // 1,000,000 bytes, still scanned, and one more skips the file. A NUL at offset 8,191 is the
    // last byte of the first 8,192 and marks the file as binary; at 8,192 it is outside that
    // window. Labels need three characters, as in zz9.
    expect_family("noncanonical_host", {
        {"one host three times, another once, sorted",
         {{"conf.txt", "http://" + api + "/x " + api + " zz9.orik.internal " + api}}, Json::object(),
         {warning(per_file("conf.txt", api + ", zz9.orik.internal"))}},
        {"too short, upper case, other domain", {{"a.txt", "ab.orik.internal API.orik.internal x.orikXinternal"}}, Json::object(), {}},
        {"seven files", seven, Json::object(), seven_expected},
        {"over 1,000,000 bytes", {{"big.txt", api + std::string(1000001 - api.size(), ' ')}}, Json::object(), {}},
        {"exactly 1,000,000 bytes", {{"big.txt", api + std::string(1000000 - api.size(), ' ')}}, Json::object(),
         {warning(per_file("big.txt", api))}},
        {"NUL at 8,191", {{"a.bin", std::string(8191, 'x') + '\0' + " " + api}}, Json::object(), {}},
        {"first NUL at 8,192", {{"a.bin", std::string(8192, 'x') + '\0' + " " + api}}, Json::object(),
         {warning(per_file("a.bin", api))}},
    });
}

}  // namespace
}  // namespace orik::core::lint::test
