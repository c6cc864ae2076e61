// Preloaded into a test's processes, this plays another program that changes
// the tab list's lock file under the program's hands, in the moment between
// its look at the place and what it does there, or a system that refuses a
// lock once though nothing holds it. TESSALINE_LOCK_RACE says which:
//   link         a link to nothing (to "tablist.lock.target") is put in the
//                lock file's place, where nothing is, just before the
//                process first opens it
//   fifo         a FIFO is put there, where nothing is, just before the
//                process first opens it
//   link-moment  as link, and the link is taken away again whenever its
//                target is about to be read
//   refuse-once  the first exclusive flock of the process on the lock file,
//                and the first on a folder, fail as if another process held
//                them
//   folder-taken-meanwhile
//                another instance takes the data folder's lock just as the
//                process takes the lock file's (the first time), and holds
//                it while the process lives; where the process may not open
//                the folder, that other one takes back the power to read it
//                (CAP_DAC_READ_SEARCH), where it still may
//   file-held-a-moment
//                another instance holds the lock file's lock from the moment
//                the process first takes a folder's lock until it takes one
//                again, as one that took only the file's lets go of it once
//                it sees the folder's held
// The other instance is a child of the process that does nothing else: it
// bears the process's name.
// TESSALINE_LOCK_TABLE changes what the kernel's table of locks says:
//   none         /proc/locks cannot be opened (as where /proc is not there)
//   other lines  they are added to the table as read (one a line)
// Only the lock file's place, the folder's lock and the table are touched;
// every other call goes on as it would. The process's own calls are made here with the
// system's, so that nothing of this reaches back into itself.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kLockName[] = "/tablist.lock";

bool mode(const char* which)
{
    const char* race = std::getenv("TESSALINE_LOCK_RACE");
    return race && std::strcmp(race, which) == 0;
}

bool isLockFile(const char* path)
{
    const size_t n = path ? std::strlen(path) : 0, k = sizeof kLockName - 1;
    return n >= k && std::strcmp(path + n - k, kLockName) == 0;
}

bool lstatAt(const char* path, struct stat* st)
{
    return ::syscall(SYS_newfstatat, AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts a link to nothing, or a FIFO, where the lock file would be; leaves
// alone whatever is there already (a lock file removed while it is held
// lets two processes lock two files: that no lock can keep).
void putInPlace(const char* path, bool fifo)
{
    struct stat st;
    if (lstatAt(path, &st))
        return;
    if (fifo) {
        ::syscall(SYS_mknodat, AT_FDCWD, path, S_IFIFO | 0600, 0);
    } else {
        char target[4096];
        const size_t n = std::strlen(path);
        if (n + sizeof ".target" > sizeof target)
            return;
        std::memcpy(target, path, n);
        std::memcpy(target + n, ".target", sizeof ".target");
        ::syscall(SYS_symlinkat, target, AT_FDCWD, path);
    }
}

void put(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written <= 0)
            return;
        bytes += written;
        n -= size_t(written);
    }
}

// The kernel's table of locks, with what TESSALINE_LOCK_TABLE adds, in a
// file of its own; -1 (errno ENOENT) where it says there is none.
int lockTable(const char* table, int flags)
{
    if (std::strcmp(table, "none") == 0) {
        errno = ENOENT;
        return -1;
    }
    const int real = int(::syscall(SYS_openat, AT_FDCWD, "/proc/locks", O_RDONLY | O_CLOEXEC));
    const int fd = int(::syscall(SYS_memfd_create, "locks", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0u));
    if (real < 0 || fd < 0) {
        if (real >= 0)
            ::close(real);
        return fd;
    }
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(real, buffer, sizeof buffer)) > 0)
        put(fd, buffer, size_t(n));
    ::close(real);
    put(fd, table, std::strlen(table));
    put(fd, "\n", 1);
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

int openLockFile(const char* path, int flags, mode_t perms)
{
    const char* table = std::getenv("TESSALINE_LOCK_TABLE");
    if (table && path && std::strcmp(path, "/proc/locks") == 0)
        return lockTable(table, flags);
    static bool done = false;
    if (!done && (flags & O_CREAT) && isLockFile(path)) {
        done = true;
        if (mode("link") || mode("link-moment"))
            putInPlace(path, false);
        else if (mode("fifo"))
            putInPlace(path, true);
    }
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, perms));
}

mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

void takeLinkAway(const char* path)
{
    struct stat st;
    if (mode("link-moment") && isLockFile(path) && lstatAt(path, &st) && S_ISLNK(st.st_mode))
        ::syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

// The path fd is open on; false where the system does not say.
bool pathOf(int fd, char* path, size_t size)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, size - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return true;
}

bool isFolder(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether fd is the lock file or a folder; each is refused once.
bool refuseOnce(int fd)
{
    static bool fileRefused = false, folderRefused = false;
    if (isFolder(fd)) {
        const bool refuse = !folderRefused;
        folderRefused = true;
        return refuse;
    }
    char path[4096];
    if (!pathOf(fd, path, sizeof path))
        return false;
    const bool refuse = isLockFile(path) && !fileRefused;
    fileRefused = fileRefused || isLockFile(path);
    return refuse;
}

// Another instance: a child that takes the lock of what is at path (a
// folder, or a file) and holds it until it is killed or the process ends.
// Once it has tried, its number; it does nothing but system calls.
pid_t holdInChild(const char* path, bool folder)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        struct Header
        {
            unsigned version;
            int pid;
        } header = {0x20080522, 0}; // _LINUX_CAPABILITY_VERSION_3
        struct Data
        {
            unsigned effective, permitted, inheritable;
        } data[2] = {};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[0].effective |= data[0].permitted & (1u << 2); // CAP_DAC_READ_SEARCH
            ::syscall(SYS_capset, &header, data);
        }
        const int fd =
            int(::syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | (folder ? O_DIRECTORY : O_CREAT | O_NOFOLLOW), 0600));
        const char held = fd >= 0 && ::syscall(SYS_flock, fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1)
            ::_exit(1);
        for (int other = 0; other < 1024; ++other) {
            if (other != fd)
                ::close(other);
        }
        while (::getppid() == parent)
            ::usleep(10000);
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 'n';
    if (child > 0 && ::read(ready[0], &held, 1) != 1)
        held = 'n';
    ::close(ready[0]);
    return child;
}

// What the other instance of the last two modes does, before (first) or
// after the process's own flock on fd.
void playAnotherInstance(int fd, int operation, bool first)
{
    static bool fileTaken = false;
    static pid_t fileHolder = -1;
    if (!(operation & LOCK_EX))
        return;
    char path[4096];
    if (mode("folder-taken-meanwhile") && first && !fileTaken && pathOf(fd, path, sizeof path) && isLockFile(path)) {
        fileTaken = true;
        char* slash = std::strrchr(path, '/');
        *slash = '\0';
        holdInChild(path, true);
    } else if (mode("file-held-a-moment") && isFolder(fd)) {
        if (first && fileHolder > 0) {
            ::kill(fileHolder, SIGKILL);
            ::waitpid(fileHolder, nullptr, 0);
            fileHolder = 0;
        } else if (!first && fileHolder < 0 && pathOf(fd, path, sizeof path)
                   && std::strlen(path) + sizeof kLockName < sizeof path) {
            std::strcat(path, kLockName);
            fileHolder = holdInChild(path, false);
        }
    }
}

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t perms = modeArgument(flags, args);
    va_end(args);
    return openLockFile(path, flags, perms);
}

// The same call under the name large-file code links to.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size)
{
    takeLinkAway(path);
    return ::syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size);
}

extern "C" ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size)
{
    if (dirfd == AT_FDCWD || path[0] == '/')
        takeLinkAway(path);
    return ::syscall(SYS_readlinkat, dirfd, path, buffer, size);
}

// The next flock along: another preload's (NFS's rule), or the system's.
extern "C" int flock(int fd, int operation)
{
    if (mode("refuse-once") && (operation & LOCK_EX) && refuseOnce(fd)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    playAnotherInstance(fd, operation, true);
    using Flock = int (*)(int, int);
    static const Flock next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const int locked = next ? next(fd, operation) : int(::syscall(SYS_flock, fd, operation));
    if (locked == 0)
        playAnotherInstance(fd, operation, false);
    return locked;
}
