#pragma once
// ZIP archives built in the test itself: files, directories and symbolic
// links (a link's content is its target), stored or deflated, and archives
// whose headers disagree with each other.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orik::test {

struct ZipMember {
    std::string name;
    std::string data;
    std::uint32_t mode = 0100644;  // Unix mode, kept in the upper half of the external attributes
    bool deflate = false;
    std::string extra = {};  // extra fields, in the local and the central header alike
    // The sizes the central directory gives, when they differ from the local
    // header's.
    std::optional<std::uint32_t> central_size = {};
};

// A link member: mode 0120777 and the target as its content.
inline ZipMember zip_link(std::string name, std::string target, bool deflate = false) {
    return {std::move(name), std::move(target), 0120777, deflate};
}

// An ASi Unix extra field (0x756e) carrying a Unix mode and, for a link, its
// target.
std::string asi_unix_field(std::uint32_t mode, const std::string& link_target = "");

struct ZipLayout {
    // Where the archive starts in the file it will be part of: its offsets
    // count from the file's start.
    std::uint64_t offset = 0;
    std::string comment = {};
};

std::string zip_archive(const std::vector<ZipMember>& members, const ZipLayout& layout = {});

}  // namespace orik::test
