#pragma once
// ZIP archives built in the test itself: files, directories and symbolic
// links (a link's content is its target), stored or deflated.
#include <cstdint>
#include <string>
#include <vector>

namespace orik::test {

struct ZipMember {
    std::string name;
    std::string data;
    std::uint32_t mode = 0100644;  // Unix mode, kept in the upper half of the external attributes
    bool deflate = false;
    std::string unicode_name = {};  // written as a Unicode path extra field when set
};

// A link member: mode 0120777 and the target as its content.
inline ZipMember zip_link(std::string name, std::string target, bool deflate = false) {
    return {std::move(name), std::move(target), 0120777, deflate};
}

// The whole archive, with `prefix` bytes (a self-extractor's stub) before it.
std::string zip_archive(const std::vector<ZipMember>& members, const std::string& prefix = "");

}  // namespace orik::test
