#include "access/shared_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace orik {
namespace {

// The directory's metadata, when it is the user's own or root's.
bool users_or_roots(int dir, struct stat& st) {
    return ::fstat(dir, &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

}  // namespace

bool closed_to_others(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool keeps_users_entries(int dir) {
    struct stat st{};
    return users_or_roots(dir, st) && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

}  // namespace orik
