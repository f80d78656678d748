// The archive library's functions that the engine calls (the zip packages
// of office documents, zips inside programs, the rewrite of a package),
// defined here so that the engine library does not need libarchive when it
// is loaded: libarchive and the libraries it pulls in (XML, ICU and six
// decompressors) cost every start more than a millisecond, and most runs
// never open a zip. The library is loaded at the first call and kept for the
// life of the process; the version script keeps these names inside the
// engine. When it cannot be loaded every call fails as libarchive reports a
// failure (no archive, ARCHIVE_FATAL), so a package reads as one that
// cannot be opened.
#include <archive.h>
#include <archive_entry.h>

#include "platform/library.h"

namespace qze {
namespace {

void* ArchiveLibrary() {
  static void* const library = [] {
    void* handle = nullptr;
    qz::platform::LoadSystemLibrary(QZE_ARCHIVE_LIBRARY, &handle);
    return handle;
  }();
  return library;
}

template <typename Function>
Function* Bound(const char* name) {
  void* library = ArchiveLibrary();
  void* address = nullptr;
  if (library) qz::platform::GetProcAddress(library, name, &address);
  return reinterpret_cast<Function*>(address);
}

}  // namespace
}  // namespace qze

// One definition per function: the library's own, bound at its first call,
// or `failure` without it. The declarations of archive.h check each
// signature.
#define QZE_ARCHIVE_CALL(result, name, failure, parameters, arguments) \
  extern "C" result name parameters {                                  \
    static auto* const function = qze::Bound<decltype(::name)>(#name); \
    return function ? function arguments : failure;                    \
  }

QZE_ARCHIVE_CALL(archive*, archive_read_new, nullptr, (), ())
QZE_ARCHIVE_CALL(int, archive_read_free, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_read_support_format_zip_seekable, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_read_support_format_zip_streamable, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_read_set_callback_data, ARCHIVE_FATAL, (archive * a, void* data), (a, data))
QZE_ARCHIVE_CALL(int, archive_read_set_read_callback, ARCHIVE_FATAL, (archive * a, archive_read_callback* callback),
                 (a, callback))
QZE_ARCHIVE_CALL(int, archive_read_set_seek_callback, ARCHIVE_FATAL, (archive * a, archive_seek_callback* callback),
                 (a, callback))
QZE_ARCHIVE_CALL(int, archive_read_set_skip_callback, ARCHIVE_FATAL, (archive * a, archive_skip_callback* callback),
                 (a, callback))
QZE_ARCHIVE_CALL(int, archive_read_open1, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_read_open_memory, ARCHIVE_FATAL, (archive * a, const void* buffer, size_t size),
                 (a, buffer, size))
QZE_ARCHIVE_CALL(int, archive_read_next_header, ARCHIVE_FATAL, (archive * a, archive_entry** entry), (a, entry))
QZE_ARCHIVE_CALL(la_ssize_t, archive_read_data, ARCHIVE_FATAL, (archive * a, void* buffer, size_t size),
                 (a, buffer, size))
QZE_ARCHIVE_CALL(mode_t, archive_entry_filetype, 0, (archive_entry * entry), (entry))
QZE_ARCHIVE_CALL(const char*, archive_entry_pathname, nullptr, (archive_entry * entry), (entry))
QZE_ARCHIVE_CALL(void, archive_entry_set_size, void(), (archive_entry * entry, la_int64_t size), (entry, size))
QZE_ARCHIVE_CALL(archive*, archive_write_new, nullptr, (), ())
QZE_ARCHIVE_CALL(int, archive_write_free, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_write_set_format_zip, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_write_set_bytes_per_block, ARCHIVE_FATAL, (archive * a, int bytes), (a, bytes))
QZE_ARCHIVE_CALL(int, archive_write_open2, ARCHIVE_FATAL,
                 (archive * a, void* data, archive_open_callback* open, archive_write_callback* write,
                  archive_close_callback* close, archive_free_callback* free),
                 (a, data, open, write, close, free))
QZE_ARCHIVE_CALL(int, archive_write_header, ARCHIVE_FATAL, (archive * a, archive_entry* entry), (a, entry))
QZE_ARCHIVE_CALL(la_ssize_t, archive_write_data, ARCHIVE_FATAL, (archive * a, const void* buffer, size_t size),
                 (a, buffer, size))
QZE_ARCHIVE_CALL(int, archive_write_finish_entry, ARCHIVE_FATAL, (archive * a), (a))
QZE_ARCHIVE_CALL(int, archive_write_close, ARCHIVE_FATAL, (archive * a), (a))
