#include "access/entry_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace orik {

std::optional<std::string> entry_identity(int dir, const std::string& name) {
    struct statx st{};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0),
                STATX_INO | STATX_BTIME, &st) != 0)
        return std::nullopt;
    std::string born =
        (st.stx_mask & STATX_BTIME) ? fmt::format("{}.{}", st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : "";
    return fmt::format("{}:{}:{}:{}", st.stx_dev_major, st.stx_dev_minor, st.stx_ino, born);
}

}  // namespace orik
