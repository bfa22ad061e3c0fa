// The vdir folder: its card files listed, read, written and deleted as
// vdirsyncer does it. Every name is taken relative to the folder's own
// descriptor, so nothing is made outside it or through a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdirsync {

// What tells a file's content changed without reading it.
struct FileStamp {
    std::int64_t size = -1;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // the inode's change time, nanoseconds
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

struct VdirEntry {
    std::string name;
    FileStamp stamp;
    bool regular = false;
};

class Vdir {
public:
    // Opens the folder (made when missing and create is set) and takes its
    // lock; locked() is false when another sync holds it. A missing folder
    // that is not to be made reads as an empty one. Throws storage::FileError.
    Vdir(const std::string& path, bool create);
    ~Vdir();
    Vdir(const Vdir&) = delete;
    Vdir& operator=(const Vdir&) = delete;

    bool locked() const { return locked_; }
    const std::string& path() const { return path_; }
    // The folder's absolute path, links resolved; the path given when it is missing.
    std::string realPath() const;
    // The path of a file in it, for messages.
    std::string pathOf(const std::string& name) const;

    // The card files (*.vcf), sorted by name. Temporary files a killed sync
    // left are removed when tidy is set.
    std::vector<VdirEntry> list(bool tidy);
    // A regular file's bytes (a link is not followed); throws storage::FileError.
    std::string read(const std::string& name, FileStamp& stamp) const;

    struct Write {
        std::string name;
        std::string bytes;
        bool replace = false;  // a card already there: its mode and owner stay
        FileStamp stamp;       // set once it is in place
    };
    // Each file complete and synced under a hidden temporary name, then
    // renamed into place; the folder is synced by syncFolder().
    void write(std::vector<Write>& writes);
    void remove(const std::string& name);
    void syncFolder();

private:
    std::string path_;
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace vdirsync
