/*
 * Runs one emulation in a helper process and passes the images it dumps to the receiver.
 * EmulateInHelper starts the process, and Exchange then sends the request and the file and reads
 * frames until an end frame, an accepted image or a failure. The helper's path is worked out once
 * at load time, the time limit at its first use; both stay fixed afterwards.
 */
#include "unpack/unpack_helper_client.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <optional>

#include "platform/child_process.h"
#include "platform/process.h"
#include "unpack/unpack_helper_protocol.h"

namespace qze {

EmulationLimits ConfiguredEmulationLimits() {
  static const EmulationLimits limits = [] {
    EmulationLimits configured;
    const std::optional<std::wstring> text = qz::platform::GetEnv("QZE_EMULATION_MS");
    // Four digits at most keep the number below 10000, so neither the sum nor the later conversion
    // to microseconds can overflow. Text that is no plain number leaves the defaults whole.
    if (!text || text->empty() || text->size() > 4) return configured;
    uint32_t ms = 0;
    for (wchar_t c : *text) {
      if (c < L'0' || c > L'9') return configured;
      ms = ms * 10 + static_cast<uint32_t>(c - L'0');
    }
    if (ms >= 1 && ms <= 4000) configured.microseconds = ms * 1000;
    return configured;
  }();
  return limits;
}

namespace {

// Where the library stands, found while it is being loaded: a name it was
// loaded by that is relative to the current directory stays right when the
// directory changes later.
std::string FindHelper() {
  Dl_info info{};
  // Asking for the address of this very function yields the module it is linked into, be it a
  // library or the main program.
  if (dladdr(reinterpret_cast<void*>(&FindHelper), &info) == 0 || !info.dli_fname) return {};
  char* resolved = realpath(info.dli_fname, nullptr);
  std::string path = resolved ? resolved : info.dli_fname;
  free(resolved);
  const size_t slash = path.find_last_of('/');
  // Keeps the directory with its slash: "/opt/a/lib.so" leaves "/opt/a/". Without a slash nothing
  // is left and the bare helper name is returned.
  path.erase(slash == std::string::npos ? 0 : slash + 1);
  return path + kUnpackHelperName;
}

const std::string g_HelperPath = FindHelper();

}  // namespace

std::string UnpackHelperPath() { return g_HelperPath; }

namespace {

bool Exchange(qz::platform::HelperProcess& helper, std::span<const uint8_t> file, const EmulationLimits& limits,
              const ImageReceiver& receive) {
  const auto request = EncodeRequest({limits, file.size()});
  if (!helper.Send(request.data(), request.size()) || !helper.Send(file.data(), file.size())) return false;
  std::vector<uint8_t> image;
  for (int images = 0;; ++images) {
    std::array<uint8_t, kFrameBytes> header;
    if (!helper.Receive(header.data(), header.size())) return false;
    const std::optional<HelperFrame> frame = DecodeFrame(header, limits);
    // With a limit of two dumps, a third image frame breaks the protocol, while an end frame is
    // still welcome after the second image.
    if (!frame || (frame->kind == kFrameImage && images == limits.dumps)) return false;
    if (frame->kind == kFrameEnd) return true;
    // DecodeFrame has held the size to limits.imageSize, so the helper cannot make this process
    // allocate more than that.
    image.resize(frame->value);
    if (!helper.Receive(image.data(), image.size())) return false;
    const uint8_t stop = receive(image) ? 1 : 0;
    // Accepted: what the helper would still do is not needed.
    if (stop) return true;
    if (!helper.Send(&stop, 1)) return false;
  }
}

}  // namespace

bool EmulateInHelper(const std::string& program, const std::vector<std::string>& arguments,
                     std::span<const uint8_t> file, const EmulationLimits& limits, const ImageReceiver& receive,
                     int* helperStatus) {
  // DecodeRequest refuses a larger file as well; checking here saves starting a process for it.
  if (file.size() > kMaxHelperFile) return false;
  qz::platform::HelperProcess helper;
  if (helper.Start(program, arguments, kHelperTimeMs) != 0) return false;
  const bool ended = Exchange(helper, file, limits, receive);
  if (helperStatus != nullptr) *helperStatus = helper.WaitForExit();
  return ended;
}

}  // namespace qze
