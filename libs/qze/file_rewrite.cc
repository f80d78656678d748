#include "file_rewrite.h"

#include "platform/errors.h"
#include "platform/file_replace.h"

namespace qze {
namespace {

namespace platform = qz::platform;

// A temporary name that the program's callback lends for one rewrite. It is
// given back, and the request's own name restored, when this goes out of
// scope, whatever way the rewrite ends.
class LentTempName {
 public:
  LentTempName(EngineCallback callback, EngineRequest* request)
      : callback_(callback), request_(request), own_(request->pszTempName) {
    lent_ = callback_ && callback_(CbTempName, request_, nullptr) == kCallbackOk &&
            request_->pszTempName;
    if (lent_) {
      name_ = request_->pszTempName;
    } else {
      request_->pszTempName = own_;
    }
  }
  ~LentTempName() {
    if (lent_) callback_(CbFreeTempName, request_, nullptr);
    request_->pszTempName = own_;
  }
  LentTempName(const LentTempName&) = delete;
  LentTempName& operator=(const LentTempName&) = delete;

  bool lent() const { return lent_; }
  const std::wstring& name() const { return name_; }

 private:
  EngineCallback callback_;
  EngineRequest* request_;
  wchar_t* own_;
  bool lent_ = false;
  std::wstring name_;
};

// Removes a new file that is not wanted in the end, whatever way writing it
// ends (also when memory runs out on the way).
class NewFile {
 public:
  explicit NewFile(const std::wstring& path) : path_(path) {}
  ~NewFile() {
    if (!kept_) platform::RemoveFile(path_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  void Keep() { kept_ = true; }

 private:
  const std::wstring& path_;
  bool kept_ = false;
};

// Makes the content durable in `out` and closes it; 0 or the system error.
RewriteFailure FinishNewFile(const ContentWriter& write, platform::File* out, uint16_t write_status) {
  RewriteFailure failure = write(out);
  if (failure.status == kStatusTempWrite) failure.status = write_status;
  if (failure.status == kStatusOk) {
    if (int err = out->Sync()) failure = RewriteError(write_status, err);
  }
  if (int err = out->Close(); err && failure.status == kStatusOk) failure = RewriteError(write_status, err);
  return failure;
}

// Writes the content into a new file at `target`, durably; the file is
// removed again when any step fails.
RewriteFailure WriteNewFile(const ContentWriter& write, const std::wstring& target) {
  platform::File out;
  if (int err = platform::CreateExclusive(target, 0600, &out)) return RewriteError(kStatusTempCreate, err);
  NewFile made(target);
  const RewriteFailure failure = FinishNewFile(write, &out, kStatusTempWrite);
  if (failure.status == kStatusOk) made.Keep();
  return failure;
}

// The temporary directory is on another file system than the original: the
// new file is made again beside the original and renamed over it.
RewriteFailure ReplaceThroughSibling(const ContentWriter& write, const std::wstring& path) {
  platform::File out;
  std::wstring sibling;
  if (int err = platform::CreateBeside(path, &out, &sibling)) return RewriteError(kStatusWriteError, err);
  NewFile made(sibling);
  if (RewriteFailure f = FinishNewFile(write, &out, kStatusWriteError); f.status != kStatusOk) return f;
  if (int err = platform::ReplaceFile(sibling, path)) return RewriteError(kStatusWriteError, err);
  made.Keep();
  return {};
}

RewriteFailure Rewrite(const std::wstring& path, const std::wstring& temp, const ContentWriter& write) {
  if (RewriteFailure f = WriteNewFile(write, temp); f.status != kStatusOk) {
    return f;
  }
  const int err = platform::ReplaceFile(temp, path);
  if (err == 0) return {};
  platform::RemoveFile(temp);
  if (err != platform::kErrNotSameDevice) return RewriteError(kStatusWriteError, err);
  return ReplaceThroughSibling(write, path);
}

}  // namespace

uint16_t RewriteFile(const std::wstring& path, EngineCallback callback, EngineRequest* request,
                     const ContentWriter& write) {
  const LentTempName temp(callback, request);
  if (!temp.lent()) return kStatusTempCreate;
  const RewriteFailure failure = Rewrite(path, temp.name(), write);
  request->wOsError = failure.os_error;
  return failure.status;
}

}  // namespace qze
