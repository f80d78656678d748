/*
 * Replaces GLib's default log handler with one that drops each message, once per process.
 */
#include "readers/glib_logs.h"

#include <glib.h>

namespace qzpack {
namespace {

void Discard(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void SilenceGlibLogs() {
  static const bool done = (g_log_set_default_handler(Discard, nullptr), true);
  (void)done;
}

}  // namespace qzpack
