// The vdir folder: its card files listed, read, written and deleted as
// vdirsyncer does it. Every name is taken relative to the folder's own
// descriptor, so nothing is made outside it or through a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace vdirsync {

using storage::FileStamp;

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
        FileStamp expect;      // a card replaced: its stamp when it was read
        FileStamp stamp;       // set once it is in place
        bool skipped = false;  // the card changed since it was read: left as it is
    };
    // Each file complete and synced under a hidden temporary name, then
    // renamed into place; the folder is synced by syncFolder(). A card to be
    // replaced that changed since it was read (vdirsyncer at work) is skipped.
    void write(std::vector<Write>& writes);
    // Deletes the card unless it changed since it was read; false when it did.
    bool remove(const std::string& name, const FileStamp& expect);
    void syncFolder();

private:
    std::string path_;
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace vdirsync
