/*
 * Creates a file in a directory held open from construction on, and removes it again unless it was
 * let go.
 */
#include "util/made_file.hpp"

#include <cerrno>

#include "util/error.hpp"
#include "util/open_below.hpp"
#include "util/put_in_place.hpp"

namespace orik {

// errno is saved right after the open, before other calls can change it, for create() to report.
MadeFile::MadeFile(const std::filesystem::path& dir, std::string name)
    : dir_(open_dir(dir)),
      dir_error_(dir_ ? 0 : errno),
      name_(std::move(name)),
      shown_(dir / name_) {}

MadeFile::~MadeFile() {
    if (!kept_) remove();
}

void MadeFile::create(unsigned mode) {
    if (!dir_) throw_errno(dir_error_);
    fd_ = create_new_file(dir_.get(), name_.c_str(), mode);
}

void MadeFile::remove() {
    if (!fd_) return;
    // The descriptor stays open during the comparison, so the file's identity cannot pass to a new
    // file.
    remove_if_same(dir_.get(), name_, fd_.get());
    fd_.reset();
}

void MadeFile::let_go() { kept_ = true; }

}  // namespace orik
