// A mount whose server never answers: FUSE, with nobody reading /dev/fuse.
// Whoever looks at it waits in the kernel, as on an NFS mount whose server
// has gone. A watchdog ends the mount after a while, so that no look waits
// for ever. Needs root; mounted() says whether it could be made.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class HungMount {
public:
    // Mounts it at path, a directory it makes.
    explicit HungMount(const std::string& path) : path_(path) {
        mkdir(path.c_str(), 0755);
        fuse_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse_ < 0) return;
        const std::string options = "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0";
        if (mount("rolvex-test", path.c_str(), "fuse", 0, options.c_str()) != 0) return;
        mounted_ = true;
        watchdog_ = fork();
        if (watchdog_ == 0) {
            sleep(20);
            umount2(path_.c_str(), MNT_FORCE);
            _exit(0);
        }
    }
    ~HungMount() {
        if (watchdog_ > 0) {
            kill(watchdog_, SIGKILL);
            waitpid(watchdog_, nullptr, 0);
        }
        if (mounted_) umount2(path_.c_str(), MNT_FORCE | MNT_DETACH);
        if (fuse_ >= 0) ::close(fuse_);
    }
    bool mounted() const { return mounted_; }
    HungMount(const HungMount&) = delete;
    HungMount& operator=(const HungMount&) = delete;

private:
    std::string path_;
    int fuse_ = -1;
    bool mounted_ = false;
    pid_t watchdog_ = -1;
};

}  // namespace testsupport
