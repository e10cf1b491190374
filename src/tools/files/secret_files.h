// The files no tool may touch, as the tools and the program's own readers of outside folders
// must treat them, by identity rather than by name so that no link (symbolic or hard) and no
// second spelling gets round them:
// - the secret files (the key file, the secret and account stores, the connection store):
//   never read, never changed;
// - the settings file: never changed;
// - the kernel's files (/proc, /sys, /dev): never read, listed or searched, under any spelling
//   that names or reaches them.
// Any thread.
#pragma once

#include <cstdint>
#include <string>

// Whether the opened file (its device and inode) is one of the secret files.
bool IsProtectedSecretFile(uint64_t device, uint64_t inode);
// Whether path (links followed) names one of them.
bool IsProtectedSecretPath(const std::string& path);

// The refusal the file tools give for them.
std::string ProtectedSecretRefusal(const std::string& path);
// The refusal for a file of /proc, /sys or /dev.
std::string KernelFileRefusal(const std::string& path);
// That refusal when path is spelled under /proc, /sys or /dev or resolves there (links
// followed, see cw_platform::IsKernelFilePath); "" otherwise. Asked before anything is opened.
std::string KernelPathRefusal(const std::string& path);

// Why the file open as fd (device and inode from its fstat) must not be read: the secret or
// the kernel-file refusal naming path; "" when it may be read.
std::string ReadRefusalForOpenedFile(int fd, uint64_t device, uint64_t inode, const std::string& path);
// The same for path (links followed); "" when it may be read or nothing is there.
std::string ReadRefusalForPath(const std::string& path);

// Opens a regular file that may be read (see above), never blocking on a FIFO or a device.
// -1 with error set: "Not a regular file (FIFOs, devices and sockets are not <notVerb>):
// <path>", a refusal above, or openFailure.
int OpenNonSecretRegularFile(const std::string& path, const char* notVerb, const std::string& openFailure,
                             uint64_t& size, std::string& error);

// Whether the file (device and inode) is one no tool changes: a secret file or the settings file.
bool IsProtectedTargetFile(uint64_t device, uint64_t inode);
// Whether the entry leaf of the folder with this device and inode is the place of one of them,
// so that a protected file that does not exist yet is not created by a tool either.
bool IsProtectedTargetEntry(uint64_t folderDevice, uint64_t folderInode, const std::string& leaf);
// Whether path (its last component not followed) names one of them or the place of one.
bool IsProtectedTargetPath(const std::string& path);
// The refusal the file-changing tools give for them.
std::string ProtectedTargetRefusal(const std::string& path);
