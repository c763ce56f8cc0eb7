// Lists the descriptors it was started with, one "<number> <what it leads
// to>" line each, into the file named by its argument, or to standard output
// without one. A stub program or script execs it to show what a child of the
// client inherits. Its own descriptor on /proc/self/fd is left out, and the
// output file is opened only once the listing is made, so every line is one
// it was given.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 2;
    const int own = ::dirfd(dir);
    std::string listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == own) continue;
        char target[4096];
        ssize_t n = ::readlinkat(own, name.c_str(), target, sizeof target);
        listing += name + " " + (n < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(n))) + "\n";
    }
    ::closedir(dir);
    int out = argc > 1 ? ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : STDOUT_FILENO;
    return out >= 0 && write_all(out, listing) ? 0 : 2;
}
