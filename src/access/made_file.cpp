#include "access/made_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "access/open_below.hpp"
#include "access/put_in_place.hpp"
#include "util/error.hpp"

namespace orik {

namespace {

// Whether a failed O_TMPFILE open says only that the file system (or the
// kernel) makes no unnamed files.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

MadeFile::MadeFile(const std::filesystem::path& dir, std::string name, std::string_view tag, Naming naming)
    : dir_(open_dir(dir)),
      dir_error_(dir_ ? 0 : errno),
      name_(std::move(name)),
      tag_(tag),
      naming_(naming),
      shown_(dir / name_) {}

MadeFile::MadeFile(int dir, const std::filesystem::path& shown, std::string name, std::string_view tag, Naming naming)
    : dir_(::fcntl(dir, F_DUPFD_CLOEXEC, 0)),
      dir_error_(dir_ ? 0 : errno),
      name_(std::move(name)), tag_(tag), naming_(naming), shown_(shown / name_) {}

MadeFile::~MadeFile() { remove(); }

void MadeFile::create(unsigned mode) {
    if (!dir_) throw_errno(dir_error_);
    mode_ = mode;
    if (naming_ == Naming::unnamed_where_possible) {
        UniqueFd unnamed(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (unnamed && ::fchmod(unnamed.get(), mode) != 0) throw_errno(errno);
        if (unnamed) {
            fd_ = std::move(unnamed);
            return;
        }
        if (!no_unnamed_files(errno)) throw_errno(errno);
    }
    private_.emplace(dir_.get(), shown_.parent_path(), tag_);
    try {
        fd_ = create_new_file(private_->fd(), name_.c_str(), mode);
    } catch (...) {
        private_.reset();
        throw;
    }
}

void MadeFile::remove() {
    fd_.reset();
    // With everything in it.
    private_.reset();
}

void MadeFile::keep() {
    if (!fd_) throw_errno(EBADF);
    // Put in place, it may have taken the bits of its copy there.
    if (::fchmod(fd_.get(), mode_) != 0) throw_errno(errno);
    int err = 0;
    if (private_) {
        err = rename_new(private_->fd(), name_.c_str(), dir_.get(), name_.c_str());
    } else {
        err = link_open_file(fd_.get(), dir_.get(), name_.c_str());
    }
    if (err != 0) throw_errno(err);
    fd_.reset();
    private_.reset();
}

}  // namespace orik
