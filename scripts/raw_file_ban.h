// Included by scripts/check-raw-calls after the precompiled header, before the rest of each source
// outside platform/: every call of the C library's and the standard library's own file functions then
// fails to compile, however it is spelled (::stat, stat, std::ifstream, a using-declaration, a macro).
// Files named in settings may lie on dead network shares; they are touched through platform::FileLayer
// on the file worker only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#define VEXO_RAW_FILE_CALL [[deprecated("raw file call: go through platform::FileLayer on the file worker")]]

extern "C" {
VEXO_RAW_FILE_CALL int stat(const char* __restrict, struct stat* __restrict) noexcept;
VEXO_RAW_FILE_CALL int lstat(const char* __restrict, struct stat* __restrict) noexcept;
VEXO_RAW_FILE_CALL int fstatat(int, const char* __restrict, struct stat* __restrict, int) noexcept;
VEXO_RAW_FILE_CALL int statvfs(const char* __restrict, struct statvfs* __restrict) noexcept;
VEXO_RAW_FILE_CALL int mkdir(const char*, __mode_t) noexcept;
VEXO_RAW_FILE_CALL int chmod(const char*, __mode_t) noexcept;
VEXO_RAW_FILE_CALL int open(const char*, int, ...);
VEXO_RAW_FILE_CALL int openat(int, const char*, int, ...);
VEXO_RAW_FILE_CALL int creat(const char*, mode_t);
VEXO_RAW_FILE_CALL int access(const char*, int) noexcept;
VEXO_RAW_FILE_CALL int link(const char*, const char*) noexcept;
VEXO_RAW_FILE_CALL int symlink(const char*, const char*) noexcept;
VEXO_RAW_FILE_CALL int unlink(const char*) noexcept;
VEXO_RAW_FILE_CALL int unlinkat(int, const char*, int) noexcept;
VEXO_RAW_FILE_CALL int rmdir(const char*) noexcept;
VEXO_RAW_FILE_CALL int truncate(const char*, __off_t) noexcept;
VEXO_RAW_FILE_CALL int fsync(int);
VEXO_RAW_FILE_CALL int fdatasync(int);
VEXO_RAW_FILE_CALL ssize_t readlink(const char* __restrict, char* __restrict, size_t) noexcept;
VEXO_RAW_FILE_CALL char* realpath(const char* __restrict, char* __restrict) noexcept;
VEXO_RAW_FILE_CALL DIR* opendir(const char*);
VEXO_RAW_FILE_CALL FILE* fopen(const char* __restrict, const char* __restrict);
VEXO_RAW_FILE_CALL FILE* freopen(const char* __restrict, const char* __restrict, FILE* __restrict);
VEXO_RAW_FILE_CALL int remove(const char*) noexcept;
VEXO_RAW_FILE_CALL int rename(const char*, const char*) noexcept;
}

// The stream classes are templates that cannot be redeclared deprecated; their names are taken out of
// the language instead (the standard library's own headers are read above, before this).
#pragma GCC poison ifstream ofstream fstream basic_ifstream basic_ofstream basic_fstream filebuf basic_filebuf
