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
// TESSALINE_LOCK_TABLE changes what the kernel's table of locks says:
//   none         /proc/locks cannot be opened (as where /proc is not there)
//   other lines  they are added to the table as read (one a line)
// Only the lock file's place, the folder's lock and the table are touched;
// every other call goes on as it would. The process's own calls are made here with the
// system's, so that nothing of this reaches back into itself.
#include <cerrno>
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

// Whether fd is the lock file or a folder; each is refused once.
bool refuseOnce(int fd)
{
    static bool fileRefused = false, folderRefused = false;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        const bool refuse = !folderRefused;
        folderRefused = true;
        return refuse;
    }
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const bool refuse = isLockFile(path) && !fileRefused;
    fileRefused = fileRefused || isLockFile(path);
    return refuse;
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
    using Flock = int (*)(int, int);
    static const Flock next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return next ? next(fd, operation) : int(::syscall(SYS_flock, fd, operation));
}
