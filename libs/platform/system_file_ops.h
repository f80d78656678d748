// Internal to the platform layer: the system's implementations of the
// entries of FileOps (file_ops.h), each as that table documents it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::platform {

class Directory;
class File;

namespace system_ops {

int Open(File* file, const std::wstring& path, int mode, unsigned permissions);
int OpenIn(File* file, const Directory& directory, const std::wstring& name, int mode, unsigned permissions);
int Close(File* file);
int Read(File* file, void* buffer, size_t count, size_t* got);
int Write(File* file, const void* buffer, size_t count, size_t* written);
int Seek(File* file, uint64_t offset, int origin);
int Length(File* file, uint64_t* length);
int Truncate(File* file, uint64_t length);
int Sync(File* file);
int Remove(const std::wstring& path);
int RemoveIn(const Directory& directory, const std::wstring& name);
int Rename(const std::wstring& from, const std::wstring& to);
int RenameIn(const Directory& directory, const std::wstring& from, const std::wstring& to);
int AdoptIdentity(File* to, File* from);
int Replace(const std::wstring& from, const std::wstring& to);
int SyncDirectory(const std::wstring& path);
int Access(const std::wstring& path, int mode);
void* Allocate(size_t size);
void Release(void* block);

}  // namespace system_ops
}  // namespace qz::platform
