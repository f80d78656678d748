/*
 * Runs single libcurl transfers, either into a string for the start of a file or into a partial
 * file on disk. Both take a fresh handle from NewHandle, give libcurl a sink whose callback can
 * stop the transfer, and leave libcurl's error code to Failure, which turns it into a FetchStatus.
 * Download measures what an earlier run left, continues from there and renames last. It also
 * steers by the status: kBadAnswer on a resumed transfer makes it start over once.
 */
#include "update/mirror_client.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

#include "platform/file_io.h"
#include "platform/file_replace.h"
#include "platform/text_encoding.h"

namespace qze::update {
namespace {

namespace platform = qz::platform;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlFree>;

Curl NewHandle(const std::string& url, const MirrorSettings& s) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Curl curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // A status of 400 or above then ends as CURLE_HTTP_RETURNED_ERROR, which Failure relies on;
  // otherwise the error page would reach the sink as file data.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "qzupdate");
  // The setting is the only proxy: none from the environment behind it.
  curl_easy_setopt(c, CURLOPT_PROXY, s.proxy.c_str());
  // HTTPS mirrors are always checked: against the CAs given, which then
  // stand alone, or the system's.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.caFile.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // Running into one of these time limits gives CURLE_OPERATION_TIMEDOUT, which Failure reports as
  // kUnreachable, so Download leaves the partial file for a later run.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.connectSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, s.stallSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, s.totalSeconds);
  return curl;
}

// What a failed transfer means.
FetchResult Failure(CURL* c, CURLcode code, const std::string& url) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_HTTP_RETURNED_ERROR && (status == 404 || status == 410)) {
    return {FetchStatus::kNotFound, url + ": not on the mirror (HTTP " + std::to_string(status) + ")"};
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    return {FetchStatus::kBadAnswer, url + ": the mirror answered HTTP " + std::to_string(status)};
  }
  // The handshake may fail with either code when the certificate does.
  long verified = X509_V_OK;
  curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verified);
  if ((code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR) && verified != X509_V_OK) {
    return {FetchStatus::kUntrusted,
            url + ": the mirror's certificate is not trusted (" + X509_verify_cert_error_string(verified) + ")"};
  }
  // Tested after the certificate case because CURLE_SSL_CONNECT_ERROR belongs to both. Codes
  // outside this list become kBadAnswer, among them CURLE_RANGE_ERROR from a server that ignores
  // the resume offset.
  const bool network = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                       code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_OPERATION_TIMEDOUT ||
                       code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
                       code == CURLE_GOT_NOTHING || code == CURLE_SSL_CONNECT_ERROR;
  return {network ? FetchStatus::kUnreachable : FetchStatus::kBadAnswer, url + ": " + curl_easy_strerror(code)};
}

struct HeadSink {
  std::string* out;
  size_t count;
};

size_t TakeHead(char* data, size_t, size_t n, void* user) {
  auto* sink = static_cast<HeadSink*>(user);
  // The sink never holds more than `count`, so this cannot wrap. With count 512 and chunks of 300,
  // the first is taken whole and returns 300; the second has room for 212, fills the sink and
  // returns 0.
  const size_t room = sink->count - sink->out->size();
  sink->out->append(data, std::min(room, n));
  // Enough taken: the transfer ends here, whatever the server would send.
  return sink->out->size() < sink->count ? n : 0;
}

struct FileSink {
  platform::File* file;
  uint64_t written;
  uint64_t maxBytes;
  bool tooLarge = false;
  bool writeFailed = false;
};

size_t TakeFile(char* data, size_t, size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  // A chunk is refused before it is written: at 900 of 1000 bytes, one of 100 passes and one of
  // 101 does not. `written` starts at the resume offset, so bytes from earlier runs count too.
  if (sink->written + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  if (sink->file->Write(data, n) != 0) {
    sink->writeFailed = true;
    return 0;
  }
  sink->written += n;
  return n;
}

// One transfer into `part`, from `offset` on.
FetchResult Transfer(const std::string& url, const std::wstring& part, uint64_t offset, const MirrorSettings& s) {
  platform::File file;
  // The open mode has to match the offset: 0 empties the file, anything else appends behind the
  // bytes already there.
  if (int err = offset == 0 ? platform::CreateOrTruncate(part, &file) : platform::OpenForAppend(part, &file)) {
    return {FetchStatus::kWriteFailed,
            platform::EncodeName(part) + ": cannot be written (error " + std::to_string(err) + ")"};
  }
  Curl curl = NewHandle(url, s);
  if (!curl) return {FetchStatus::kWriteFailed, "out of memory"};
  FileSink sink{&file, offset, s.maxBytes};
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, TakeFile);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  if (offset > 0) curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  const CURLcode code = curl_easy_perform(curl.get());
  // The sink's flags come before `code`: a refused chunk ends as CURLE_WRITE_ERROR, which Failure
  // would call kBadAnswer, and Download would then fetch a resumed file again.
  if (sink.tooLarge)
    return {FetchStatus::kTooLarge, url + ": larger than " + std::to_string(s.maxBytes) + " bytes"};
  if (sink.writeFailed) return {FetchStatus::kWriteFailed, platform::EncodeName(part) + ": cannot be written"};
  if (code != CURLE_OK) return Failure(curl.get(), code, url);
  if (file.Sync() != 0 || file.Close() != 0) {
    return {FetchStatus::kWriteFailed, platform::EncodeName(part) + ": cannot be written"};
  }
  return {};
}

}  // namespace

FetchResult FetchHead(const std::string& url, size_t count, std::string* out, const MirrorSettings& settings) {
  out->clear();
  Curl curl = NewHandle(url, settings);
  if (!curl) return {FetchStatus::kWriteFailed, "out of memory"};
  HeadSink sink{out, count};
  // Range ends are inclusive, so 512 bytes are "0-511"; `count` has to be at least 1.
  const std::string range = "0-" + std::to_string(count - 1);
  curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, TakeHead);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(curl.get());
  // A full head ends as CURLE_WRITE_ERROR because TakeHead stops it; a shorter file ends as
  // CURLE_OK with fewer bytes.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && out->size() == count)) return {};
  return Failure(curl.get(), code, url);
}

FetchResult Download(const std::string& url, const std::string& path, const MirrorSettings& settings) {
  const std::wstring part = platform::DecodeName(path + ".part");
  uint64_t offset = 0;
  {
    // No partial file, or one whose size cannot be had, means offset 0. The block ends the
    // reader's life before Transfer opens the same file for writing.
    platform::File existing;
    if (platform::OpenForRead(part, &existing) == 0 && existing.GetSize(&offset) != 0) offset = 0;
  }
  FetchResult result = Transfer(url, part, offset, settings);
  // A server that cannot continue, or whose file changed since: from the start.
  if (offset > 0 && result.status == FetchStatus::kBadAnswer) {
    offset = 0;
    result = Transfer(url, part, 0, settings);
  }
  if (result.status != FetchStatus::kOk) return result;
  if (int err = platform::ReplaceFile(part, platform::DecodeName(path))) {
    return {FetchStatus::kWriteFailed, path + ": cannot be written (error " + std::to_string(err) + ")"};
  }
  // False after a restart, which set `offset` back to 0. Run::Bring fetches a container that does
  // not verify again only when this is true.
  result.resumed = offset > 0;
  return result;
}

}  // namespace qze::update
