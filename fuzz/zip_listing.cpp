// The ZIP listing read before repo download --extract runs unzip, and the
// link screen over it. The input is the archive.
#include "core/archive_safety.hpp"
#include "core/zip_listing.hpp"
#include "input.hpp"
#include "util/error.hpp"

using namespace orik;
namespace zip = orik::core::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zip::ByteSource source{.size = size, .read_at = [bytes](std::uint64_t offset, std::size_t n) {
                               FUZZ_CHECK(offset <= bytes.size() && n <= bytes.size() - offset);
                               return std::optional<std::string>(bytes.substr(offset, n));
                           }};
    std::vector<zip::ZipEntry> entries;
    try {
        entries = zip::zip_listing(source);
    } catch (const Error&) {
        return 0;
    }
    for (const zip::ZipEntry& e : entries) FUZZ_CHECK(e.target.size() <= zip::kMaxLinkTarget && (e.link || e.target.empty()));
    auto problems = core::archive_safety::zip_link_problems(entries);
    // An absolute link target is always caught.
    for (const zip::ZipEntry& e : entries)
        if (e.link && e.target.starts_with('/')) FUZZ_CHECK(!problems.empty());
    return 0;
}
