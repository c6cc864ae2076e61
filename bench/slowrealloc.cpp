// Preloaded by stress_scopes.sh --slow-realloc US: every realloc of a block on
// one of Qt Quick's render threads waits US microseconds (default 30) before
// it runs. Code that lets two render threads grow and free the same memory
// unguarded then meets the other thread inside that wait far more often, so
// that a fault seen once in hours shows in minutes. Nothing else changes.
#include <dlfcn.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using Realloc = void* (*)(void*, std::size_t);

Realloc g_realloc = nullptr;
long g_waitNs = 30000;
// 0 not yet known, 1 a render thread, 2 any other.
thread_local int t_kind = 0;

} // namespace

extern "C" void* realloc(void* block, std::size_t size)
{
    if (!g_realloc) {
        g_realloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
        if (const char* us = std::getenv("SLOW_REALLOC_US"))
            g_waitNs = std::atol(us) * 1000;
    }
    if (t_kind == 0) {
        char name[17] = {};
        prctl(PR_GET_NAME, name);
        t_kind = std::strcmp(name, "QSGRenderThread") == 0 ? 1 : 2;
    }
    if (t_kind == 1 && block && g_waitNs > 0) {
        const timespec wait{g_waitNs / 1000000000, g_waitNs % 1000000000};
        nanosleep(&wait, nullptr);
    }
    return g_realloc(block, size);
}
