// Linux stand-ins for the PC devices and operating-system services.
#pragma once

#include <array>
#include <cstdint>
#include <dirent.h>
#include <csignal>
#include <cstddef>
#include <functional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace platform {

// The environment variables that name the devices, the only settings read
// from outside the books and rolvex.prm. Port, printer and drive n is entry n - 1.
inline constexpr std::array<const char*, 3> kPrinterSettings = {"ROLVEX_LPT1", "ROLVEX_LPT2",
                                                                "ROLVEX_LPT3"};
inline constexpr std::array<const char*, 4> kSerialSettings = {"ROLVEX_COM1", "ROLVEX_COM2",
                                                               "ROLVEX_COM3", "ROLVEX_COM4"};
inline constexpr std::array<const char*, 2> kDriveSettings = {"ROLVEX_DRIVE_A", "ROLVEX_DRIVE_B"};

// How a wait on a device also hears the user: the keyboard is the console's,
// so the console's side gives this to the device that waits.
class DeviceWait {
public:
    virtual ~DeviceWait() = default;
    // Blocks until one of fds has an event it asks for, or seconds have
    // passed (negative: no limit). False when the user asked to stop waiting.
    virtual bool wait(pollfd* fds, std::size_t count, double seconds) = 0;
};
// A wait that only the devices and the time end.
DeviceWait& waitWithoutKeys();
// Seconds of the monotonic clock, for the time limits of device waits.
double monotonicNow();

// A program run for a device (a printer command, the dialer): in a process
// group of its own, so that ending it ends what it started; SIGCHLD at its
// default while it runs (an ignored SIGCHLD would let the system take its
// exit status); its standard output /dev/null; of its standard error only
// the first line is kept, the rest is read and let go.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // stops one still running

    // Starts argv (argv[0] looked up in PATH when it has no slash) with input
    // as its standard input (-1: /dev/null). 0, or an errno value.
    int start(const std::vector<std::string>& argv, int input = -1);
    // Runs body in a copy of this process, its result the exit status.
    int start(const std::function<int()>& body);
    // Waits until it has ended; false when the user stopped the wait first
    // (it runs on: stop() ends it).
    bool waitForEnd(DeviceWait& wait);
    // Waits at most seconds for it to end, the keyboard aside; false when it runs on.
    bool waitForEndWithin(double seconds);
    // SIGTERM to its process group, SIGKILL two seconds later to what is left.
    void stop();
    // SIGKILL, and no wait: for one the kernel holds (a look at a hung mount).
    void abandon();

    bool running() const { return pid_ > 0 && !ended_; }
    // POLLIN once it has ended; -1 when the system has no pidfd.
    int endDescriptor() const { return done_; }
    // The read end of its standard error.
    int errorDescriptor() const { return errors_; }
    // Takes what its standard error holds now, keeping only the first line.
    void takeErrors();
    // Reaps it when it has ended; true once it has.
    bool collect();

    // How it ended: "" for status 0; else its first line on standard error,
    // or subject and the status or signal.
    std::string failure(std::string_view subject = "") const;
    // Its exit status, -1 when it did not exit.
    int exitStatus() const;

private:
    void defaultChildSignal();
    void watchEnd();
    bool hasEnded();
    // One wait for its end or its standard error, at most seconds (negative: no limit).
    bool waitOnce(DeviceWait& wait, double seconds);
    void reap(bool block);
    void release();

    pid_t pid_ = -1;
    int done_ = -1;
    int errors_ = -1;
    bool ended_ = false;
    int status_ = 0;
    bool abandoned_ = false;
    std::string reapError_;
    std::string errorHead_;  // the first bytes of its standard error
    struct sigaction savedChildAction_ {};
};

// The folder of the vdir collections the books are kept in step with,
// ROLVEX_VDIR: "" when unset (no book is).
inline constexpr const char* kVdirSetting = "ROLVEX_VDIR";
std::string vdirSetting();

// The dialer, ROLVEX_DIALER: "" when unset.
std::string dialerSetting();
// The dialer's words for number: split as a shell splits them (blanks,
// quotes, backslashes; nothing expanded), each %n the number in the
// characters a dialer takes (digits, + * # ,); without %n the number is the
// last word. False with reason when the setting cannot be split.
bool dialerArguments(const std::string& setting, std::string_view number,
                     std::vector<std::string>& words, std::string& reason);

// Serial ports: ROLVEX_COM1..ROLVEX_COM4 when ROLVEX_COM1 is set (even empty),
// counting the consecutive non-empty ones; otherwise the machine's serial
// ports, less the system console and every process's terminal.
std::int16_t serialPortCount();
// The device of serial port COMn (1..): the ROLVEX_COMn value, or the n-th
// serial port of the machine; "" when there is none.
std::string serialDevice(int port);

// The UUCP lock file other serial programs take for a device: the lock
// folder's LCK.. and the name of the device the path leads to.
inline constexpr std::string_view kLockFolder = "/run/lock";
std::string serialLockFile(const std::string& device);
// Who uses the terminal device: "the system console", "this program's
// terminal" (/dev/tty), "process N" when it is the controlling terminal of
// process N's session, or "".
std::string terminalUser(const std::string& device);

// A serial port for the modem: refused when it is the console or a process's
// terminal; taken under the UUCP lock file and TIOCEXCL; opened without
// becoming the controlling terminal and without blocking, then set to 1200
// baud, 8 data bits, no parity, 1 stop bit, raw, CLOCAL (no modem line is
// waited on). Closing drains what was sent (for a while), drops DTR (the
// modem lets go of the line), and gives the port its settings back. Each call
// gives 0, or -1 with reason() set.
class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();  // closes a port still open, without draining it
    int open(const std::string& device);
    // Every byte, or a failure; a line that takes nothing waits, until the user stops it.
    int send(std::string_view bytes, DeviceWait& wait = waitWithoutKeys());
    int close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& reason() const { return reason_; }

private:
    int fail(const std::string& reason);
    void release(bool drain);

    int fd_ = -1;
    std::string lock_;  // the lock file taken, "" for none
    termios found_{};   // the settings the port had
    std::string reason_;
};

// The speaker: a Linux virtual console's tone ioctl on the terminal's descriptor.
bool isVirtualConsole(int terminal);
// Starts a tone on the virtual console and returns at once; the console ends
// it after milliseconds. 0, or -1 with errno set.
int startTone(int terminal, int hertz, int milliseconds);

// Printers LPT1..LPT3, set by ROLVEX_LPT1..3: a file (bytes appended raw,
// created with mode 0600), a character device (a parallel port), or "|command"
// (run by /bin/sh with the job on its standard input). Unset or empty: none.
std::string printerSetting(int printer);
// 0 exactly when printer n (1..3) can take output; else a sum of 2048 (I/O
// error), 4096 (not selected: also no printer, or one that cannot be reached)
// and 8192 (out of paper). Busy counts as ready.
std::int16_t printerStatus(int printer);
// The status with what the user needs to hear beyond "not ready": for a
// "|command" whose command would not start, why ("command not found: lp").
struct PrinterReadiness {
    std::int16_t status = 0;
    std::string problem;
};
PrinterReadiness printerReadiness(int printer);
// The status bits of the printer driver's LPGETSTATUS in the form above.
std::int16_t printerStatusFromLines(int lines);

// One job on one printer: the bytes reach it unchanged. The first failure stops
// the job; reason() then says why. SIGPIPE is ignored while the job is open.
// While the printer does not take the job, the job waits through wait; when
// the user stops that, the job is stopped (a command ended) and has failed.
class PrinterJob {
public:
    explicit PrinterJob(int printer, DeviceWait& wait = waitWithoutKeys());  // opens the printer
    PrinterJob(const PrinterJob&) = delete;
    PrinterJob& operator=(const PrinterJob&) = delete;
    ~PrinterJob();  // finishes a job still open

    bool write(const char* data, std::size_t size);
    // Ends the job; a command is waited for and must have taken every byte and
    // exited with status 0. False when the job failed at any point.
    bool finish();
    bool failed() const { return !reason_.empty(); }
    const std::string& reason() const { return reason_; }
    const std::string& setting() const { return setting_; }

private:
    void fail(const std::string& reason);
    void stopped();
    void release();

    DeviceWait& wait_;
    std::string setting_, reason_;
    int fd_ = -1;           // where the bytes go
    int keptReadEnd_ = -1;  // a command's pipe, read end: what it left unread
    ChildProcess command_;
    bool finished_ = false;
    struct sigaction savedPipeAction_ {};
};

// The window's words for a job the user stopped.
inline constexpr std::string_view kStoppedJob = "the job was stopped with Esc";
// And for a device wait the user stopped.
inline constexpr std::string_view kStoppedWait = "stopped with Esc";

// Matches name against a DOS pattern such as "*.adr", case-insensitively.
bool matchesPattern(const std::string& name, const std::string& pattern);

// The directory search: each call returns the next name of the current
// directory matching the pattern, in the order the system lists them; when none
// is left it sets done non-zero and returns "". The call after that starts over.
class DirectorySearch {
public:
    DirectorySearch() = default;
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;
    ~DirectorySearch();
    std::string next(const std::string& pattern, std::int16_t& done);

private:
    DIR* dir_ = nullptr;
};

// The user's data folder: $XDG_DATA_HOME/rolvex, else ~/.local/share/rolvex
// (HOME, else the password database); "" when there is no home folder.
std::string dataFolder();
// Makes the data folder (and the folders above it) when missing, mode 0700,
// and makes it the current directory. 0, or -1 with errno set; folder is set
// to the data folder either way.
int enterDataFolder(std::string& folder);

// Diskette drives: ROLVEX_DRIVE_A and ROLVEX_DRIVE_B name a directory.
inline constexpr std::int16_t kDisketteReady = 0;
inline constexpr std::int16_t kNoSuchDrive = -1;         // unset or empty
inline constexpr std::int16_t kUnreadableDiskette = 2;   // not a writable directory
inline constexpr std::int16_t kNoDiskette = 128;         // missing
// The directory of drive "A:" or "B:" (by its first character); "" when none is set.
std::string driveDirectory(const std::string& driveText);
// The disk status of the drive. waitForDrive stands for the drive's time-out
// (about a second): it is called before 2 or 128 is returned. The folder is
// looked at by a child process: one on a mount that does not answer within
// kDriveAnswerSeconds (a server gone away) is a drive without a diskette,
// and that wait was the drive's time-out.
inline constexpr double kDriveAnswerSeconds = 3.0;
std::int16_t checkDiskette(const std::string& driveText, const std::function<void()>& waitForDrive);

// Whether a folder (or, while it is missing, the nearest one above it) is
// listed within seconds. On a file system of this machine's own (ext4,
// tmpfs, ...) it is; elsewhere (NFS, SMB, FUSE such as sshfs) a child
// process looks: on a mount whose server has gone it is the child that waits
// in the kernel, and it is let go.
bool folderAnswers(const std::string& path, double seconds = kDriveAnswerSeconds);

}  // namespace platform
