// GMime and libgsf report what they find odd in a file through GLib's log,
// which writes to standard error: inside the program that would put library
// chatter between its own lines. The container families route it nowhere.
#pragma once

namespace qzpack {

// Installs the silent default log handler, once.
void SilenceGlibLogs();

}  // namespace qzpack
