// The expression library's functions that the engine calls (the PCRE
// subsignatures of published logical signatures, compiled when a set that
// has them is loaded and run where their trigger matched), bound to PCRE2
// when a set with such expressions is first loaded: sets without them, the
// shipped ones among them, never need the library. Without it a context
// cannot be made, so an expression fails to compile as it does when memory
// runs out.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "deferred_library.h"

namespace {

qze::DeferredLibrary g_Pcre(QZE_PCRE_LIBRARY);

}  // namespace

QZE_DEFERRED_CALL(g_Pcre, pcre2_compile_context*, pcre2_compile_context_create_8, nullptr,
                  (pcre2_general_context * general), (general))
QZE_DEFERRED_RELEASE(g_Pcre, void, pcre2_compile_context_free_8, void(), (pcre2_compile_context * context),
                     (context))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_set_max_pattern_length_8, PCRE2_ERROR_BADDATA,
                  (pcre2_compile_context * context, PCRE2_SIZE length), (context, length))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_set_parens_nest_limit_8, PCRE2_ERROR_BADDATA,
                  (pcre2_compile_context * context, uint32_t limit), (context, limit))
QZE_DEFERRED_CALL(g_Pcre, pcre2_code*, pcre2_compile_8, nullptr,
                  (PCRE2_SPTR pattern, PCRE2_SIZE length, uint32_t options, int* error, PCRE2_SIZE* at,
                   pcre2_compile_context* context),
                  (pattern, length, options, error, at, context))
QZE_DEFERRED_RELEASE(g_Pcre, void, pcre2_code_free_8, void(), (pcre2_code * code), (code))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_get_error_message_8, PCRE2_ERROR_BADDATA,
                  (int error, PCRE2_UCHAR* buffer, PCRE2_SIZE size), (error, buffer, size))
QZE_DEFERRED_CALL(g_Pcre, pcre2_match_context*, pcre2_match_context_create_8, nullptr,
                  (pcre2_general_context * general), (general))
QZE_DEFERRED_RELEASE(g_Pcre, void, pcre2_match_context_free_8, void(), (pcre2_match_context * context), (context))
QZE_DEFERRED_CALL(g_Pcre, pcre2_match_data*, pcre2_match_data_create_from_pattern_8, nullptr,
                  (const pcre2_code* code, pcre2_general_context* general), (code, general))
QZE_DEFERRED_RELEASE(g_Pcre, void, pcre2_match_data_free_8, void(), (pcre2_match_data * data), (data))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_set_match_limit_8, PCRE2_ERROR_BADDATA,
                  (pcre2_match_context * context, uint32_t limit), (context, limit))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_set_depth_limit_8, PCRE2_ERROR_BADDATA,
                  (pcre2_match_context * context, uint32_t limit), (context, limit))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_set_heap_limit_8, PCRE2_ERROR_BADDATA,
                  (pcre2_match_context * context, uint32_t limit), (context, limit))
QZE_DEFERRED_CALL(g_Pcre, int, pcre2_match_8, PCRE2_ERROR_NOMEMORY,
                  (const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE start,
                   uint32_t options, pcre2_match_data* data, pcre2_match_context* context),
                  (code, subject, length, start, options, data, context))
QZE_DEFERRED_CALL(g_Pcre, PCRE2_SIZE*, pcre2_get_ovector_pointer_8, nullptr, (pcre2_match_data * data), (data))
