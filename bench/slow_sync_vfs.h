#pragma once

// A SQLite VFS for benchmarks only: the default one, except that every sync of a file takes
// `delayMs` longer, as on a shop PC whose disk flushes slowly. Registered as the default VFS,
// it serves every connection opened after that (the Qt driver uses the same SQLite library).
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace SlowSyncVfs
{

struct File {
    sqlite3_file base;
    sqlite3_file* real; // the default VFS's file, right behind this struct
};

inline sqlite3_vfs* s_root = nullptr;
inline int s_delayMs = 5;
inline sqlite3_vfs s_vfs;
inline sqlite3_io_methods s_methods;

inline sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<File*>(f)->real;
}

inline int xClose(sqlite3_file* f)
{
    return real(f)->pMethods->xClose(real(f));
}
inline int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
inline int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
inline int xTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
inline int xSync(sqlite3_file* f, int flags)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(s_delayMs));
    return real(f)->pMethods->xSync(real(f), flags);
}
inline int xFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
inline int xLock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xLock(real(f), l);
}
inline int xUnlock(sqlite3_file* f, int l)
{
    return real(f)->pMethods->xUnlock(real(f), l);
}
inline int xCheckReservedLock(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
inline int xFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
inline int xSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
inline int xDeviceCharacteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
inline int xShmMap(sqlite3_file* f, int pg, int sz, int ext, void volatile** p)
{
    return real(f)->pMethods->xShmMap(real(f), pg, sz, ext, p);
}
inline int xShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
inline void xShmBarrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
inline int xShmUnmap(sqlite3_file* f, int del)
{
    return real(f)->pMethods->xShmUnmap(real(f), del);
}
inline int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p)
{
    return real(f)->pMethods->xFetch(real(f), o, n, p);
}
inline int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p)
{
    return real(f)->pMethods->xUnfetch(real(f), o, p);
}

inline int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->base.pMethods = nullptr;
    const int rc = s_root->xOpen(s_root, name, file->real, flags, outFlags);
    if (file->real->pMethods) {
        s_methods.iVersion = file->real->pMethods->iVersion;
        file->base.pMethods = &s_methods;
    }
    return rc;
}

// Wraps the current default VFS and becomes the default; calls after the first change the delay.
inline void install(int delayMs)
{
    s_delayMs = delayMs;
    if (s_root)
        return;
    s_root = sqlite3_vfs_find(nullptr);
    s_vfs = *s_root;
    s_vfs.zName = "slow_sync";
    s_vfs.szOsFile = int(sizeof(File)) + s_root->szOsFile;
    s_vfs.xOpen = xOpen;
    s_methods = sqlite3_io_methods { 3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
        xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier,
        xShmUnmap, xFetch, xUnfetch };
    sqlite3_vfs_register(&s_vfs, 1);
}

} // namespace SlowSyncVfs
