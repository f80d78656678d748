// The LZMA decoder that the engine calls (the LZMA-packed programs of one
// packer), bound to liblzma when the first such program is unpacked: most
// runs never unpack one. Without the library the decoder cannot be set up,
// as when memory runs out, and the program is not unpacked.
#include <lzma.h>

#include "deferred_library.h"

namespace {

qze::DeferredLibrary g_Lzma(QZE_LZMA_LIBRARY);

}  // namespace

QZE_DEFERRED_CALL(g_Lzma, lzma_ret, lzma_raw_decoder, LZMA_MEM_ERROR,
                  (lzma_stream * stream, const lzma_filter* filters) noexcept, (stream, filters))
QZE_DEFERRED_CALL(g_Lzma, lzma_ret, lzma_code, LZMA_PROG_ERROR, (lzma_stream * stream, lzma_action action) noexcept,
                  (stream, action))
QZE_DEFERRED_RELEASE(g_Lzma, void, lzma_end, void(), (lzma_stream * stream) noexcept, (stream))
