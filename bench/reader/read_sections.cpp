// The floor of the operator's host view: every section file below a directory
// read once, in path order, with as little else as a program can do. The host
// view's cost is measured against it (bench/lreputil_host_view).
//
//     lreputil_read_sections DIRECTORY
//
// Prints the number of files and bytes read, so that the reads cannot be left out.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Totals {
    unsigned long files = 0;
    unsigned long long bytes = 0;
};

// Closes the directory however the walk leaves it.
struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

// Closes the file however the read leaves it.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

bool IsSectionFile(const std::string& name) {
    static const std::string suffix = ".properties";
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void ReadFile(const std::string& path, Totals* totals) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) return;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(file.get(), buffer, sizeof buffer)) > 0)
        totals->bytes += static_cast<unsigned long long>(got);
    ++totals->files;
}

void Walk(const std::string& directory, Totals* totals) {
    std::vector<std::string> names;
    {
        const std::unique_ptr<DIR, DirectoryCloser> listing(opendir(directory.c_str()));
        if (!listing) return;
        while (const dirent* entry = readdir(listing.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode))
            Walk(path, totals);
        else if (S_ISREG(status.st_mode) && IsSectionFile(name))
            ReadFile(path, totals);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    Totals totals;
    Walk(argv[1], &totals);
    std::printf("%lu files, %llu bytes\n", totals.files, totals.bytes);
    return 0;
}
