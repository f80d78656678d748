// The archive library's functions that the engine calls (the zip packages
// of office documents, zips inside programs, the rewrite of a package),
// bound to libarchive when the engine first opens a zip: libarchive and the
// libraries it pulls in (XML, ICU and six decompressors) would cost every
// start more than a millisecond, and most runs never open a zip. Without
// the library every call fails as libarchive reports a failure (no archive,
// ARCHIVE_FATAL), so a package reads as one that cannot be opened.
#include <archive.h>
#include <archive_entry.h>

#include "deferred_library.h"

namespace {

qze::DeferredLibrary g_Archive(QZE_ARCHIVE_LIBRARY);

}  // namespace

QZE_DEFERRED_CALL(g_Archive, archive*, archive_read_new, nullptr, (), ())
QZE_DEFERRED_RELEASE(g_Archive, int, archive_read_free, ARCHIVE_OK, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_support_format_zip_seekable, ARCHIVE_FATAL, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_support_format_zip_streamable, ARCHIVE_FATAL, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_set_callback_data, ARCHIVE_FATAL, (archive * a, void* data),
                  (a, data))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_set_read_callback, ARCHIVE_FATAL,
                  (archive * a, archive_read_callback* callback), (a, callback))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_set_seek_callback, ARCHIVE_FATAL,
                  (archive * a, archive_seek_callback* callback), (a, callback))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_set_skip_callback, ARCHIVE_FATAL,
                  (archive * a, archive_skip_callback* callback), (a, callback))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_open1, ARCHIVE_FATAL, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_open_memory, ARCHIVE_FATAL,
                  (archive * a, const void* buffer, size_t size), (a, buffer, size))
QZE_DEFERRED_CALL(g_Archive, int, archive_read_next_header, ARCHIVE_FATAL, (archive * a, archive_entry** entry),
                  (a, entry))
QZE_DEFERRED_CALL(g_Archive, la_ssize_t, archive_read_data, ARCHIVE_FATAL, (archive * a, void* buffer, size_t size),
                  (a, buffer, size))
QZE_DEFERRED_CALL(g_Archive, mode_t, archive_entry_filetype, 0, (archive_entry * entry), (entry))
QZE_DEFERRED_CALL(g_Archive, const char*, archive_entry_pathname, nullptr, (archive_entry * entry), (entry))
QZE_DEFERRED_CALL(g_Archive, void, archive_entry_set_size, void(), (archive_entry * entry, la_int64_t size),
                  (entry, size))
QZE_DEFERRED_CALL(g_Archive, archive*, archive_write_new, nullptr, (), ())
QZE_DEFERRED_RELEASE(g_Archive, int, archive_write_free, ARCHIVE_OK, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_write_set_format_zip, ARCHIVE_FATAL, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_write_set_bytes_per_block, ARCHIVE_FATAL, (archive * a, int bytes),
                  (a, bytes))
QZE_DEFERRED_CALL(g_Archive, int, archive_write_open2, ARCHIVE_FATAL,
                  (archive * a, void* data, archive_open_callback* open, archive_write_callback* write,
                   archive_close_callback* close, archive_free_callback* free),
                  (a, data, open, write, close, free))
QZE_DEFERRED_CALL(g_Archive, int, archive_write_header, ARCHIVE_FATAL, (archive * a, archive_entry* entry),
                  (a, entry))
QZE_DEFERRED_CALL(g_Archive, la_ssize_t, archive_write_data, ARCHIVE_FATAL,
                  (archive * a, const void* buffer, size_t size), (a, buffer, size))
QZE_DEFERRED_CALL(g_Archive, int, archive_write_finish_entry, ARCHIVE_FATAL, (archive * a), (a))
QZE_DEFERRED_CALL(g_Archive, int, archive_write_close, ARCHIVE_FATAL, (archive * a), (a))
