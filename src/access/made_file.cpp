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

MadeFile::MadeFile(const std::filesystem::path& dir, std::string name, std::string_view tag)
    : dir_(open_dir(dir)), dir_error_(dir_ ? 0 : errno), name_(std::move(name)), tag_(tag), shown_(dir / name_) {}

MadeFile::MadeFile(int dir, const std::filesystem::path& shown, std::string name, std::string_view tag)
    : dir_(::fcntl(dir, F_DUPFD_CLOEXEC, 0)),
      dir_error_(dir_ ? 0 : errno),
      name_(std::move(name)),
      tag_(tag),
      shown_(shown / name_) {}

MadeFile::~MadeFile() { remove(); }

void MadeFile::create(std::optional<unsigned> mode) {
    if (!dir_) throw_errno(dir_error_);
    mode_ = mode;
    // Without a name nobody else can open it, whatever bits it has.
    UniqueFd unnamed(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode.value_or(0666)));
    if (unnamed && mode && ::fchmod(unnamed.get(), *mode) != 0) throw_errno(errno);
    if (unnamed) {
        fd_ = std::move(unnamed);
        return;
    }
    if (!no_unnamed_files(errno)) throw_errno(errno);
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

void MadeFile::keep(OnExisting existing) {
    if (!fd_) throw_errno(EBADF);
    // As any file put in place: what may not be replaced is refused, and the
    // file it replaces passes on its likeness; a new one takes what an entry
    // made there keeps. Its own bits, given, stand.
    give_likeness(fd_.get(), existing == OnExisting::replace ? likeness_to_replace(dir_.get(), name_)
                                                             : made_likeness(dir_.get()),
                  mode_);
    int err = 0;
    if (!private_) {
        err = link_in_place(fd_.get(), dir_.get(), name_, existing);
    } else if (existing == OnExisting::keep) {
        err = rename_new(private_->fd(), name_.c_str(), dir_.get(), name_.c_str());
    } else if (::renameat(private_->fd(), name_.c_str(), dir_.get(), name_.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) throw_errno(err);
    fd_.reset();
    private_.reset();
}

}  // namespace orik
