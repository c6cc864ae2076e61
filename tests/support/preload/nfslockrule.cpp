// Preloaded into a test's processes, this stands in for an NFS mount as far
// as flock goes: NFS turns a flock into a lock on the server over the whole
// file, and an exclusive one needs a descriptor open for writing; on one open
// only for reading (a folder's, say) the kernel refuses it with EBADF. The
// same is refused here; everything else goes to the kernel.
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int flock(int fd, int operation)
{
    if (operation & LOCK_EX) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return -1;
        if ((flags & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
    }
    return int(::syscall(SYS_flock, fd, operation));
}
