#include "rewrite/file_rewrite.h"

#include <vector>

#include "platform/errors.h"
#include "platform/file_actions.h"
#include "platform/file_io.h"
#include "platform/file_ops.h"
#include "platform/file_replace.h"

namespace qze {
namespace {

namespace platform = qz::platform;

// Names asked for when the one lent is taken by the time it is created.
constexpr int kTempNameTries = 8;
constexpr size_t kCopySize = 1 << 20;

// A temporary name that the program's callback lends for one rewrite. It is
// given back, and the request's own name restored, when this goes out of
// scope, whatever way the rewrite ends.
class LentTempName {
 public:
  LentTempName(EngineCallback callback, EngineRequest* request)
      : callback_(callback), request_(request), own_(request->pszTempName) {}
  ~LentTempName() { GiveBack(); }
  LentTempName(const LentTempName&) = delete;
  LentTempName& operator=(const LentTempName&) = delete;

  // Asks for a (further) name; false when the callback has none.
  bool Borrow() {
    GiveBack();
    lent_ = callback_ && callback_(CbTempName, request_, nullptr) == kCallbackOk && request_->pszTempName;
    if (lent_) {
      name_ = request_->pszTempName;
    } else {
      request_->pszTempName = own_;
    }
    return lent_;
  }
  const std::wstring& name() const { return name_; }

 private:
  void GiveBack() {
    if (lent_) callback_(CbFreeTempName, request_, nullptr);
    lent_ = false;
    request_->pszTempName = own_;
  }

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
  NewFile() = default;
  ~NewFile() {
    if (!path_.empty()) platform::RemoveFile(path_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  void Made(const std::wstring& path) { path_ = path; }
  void Keep() { path_.clear(); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Writes the content and makes it durable; with `original`, the new file
// first takes the original's owner, group, mode and user attributes, since
// it is to take its place. *adopted tells whether it could (the process may
// not give a file away, or the file system may lack the attributes): when
// not, the new file must not replace the original.
RewriteFailure FinishNewFile(const ContentWriter& write, platform::File* out, platform::File* original,
                             uint16_t write_status, bool* adopted) {
  RewriteFailure failure = write(out);
  if (failure.status == kStatusTempWrite) failure.status = write_status;
  *adopted =
      failure.status == kStatusOk && original != nullptr && platform::g_FileOps.adopt_identity(out, original) == 0;
  if (failure.status == kStatusOk) {
    if (int err = out->Sync()) failure = RewriteError(write_status, err);
  }
  if (int err = out->Close(); err && failure.status == kStatusOk) failure = RewriteError(write_status, err);
  return failure;
}

// The cleaned copy in a temporary file of the program's, complete and
// flushed; a lent name that is taken by now is exchanged for the next.
RewriteFailure WriteTempCopy(const ContentWriter& write, LentTempName* temp, platform::File* original,
                             NewFile* made, bool* adopted) {
  platform::File out;
  int err = platform::kErrFileExists;
  for (int i = 0; i < kTempNameTries && err == platform::kErrFileExists; ++i) {
    if (!temp->Borrow()) return RewriteError(kStatusTempCreate, 0);
    err = platform::CreateExclusive(temp->name(), 0600, &out);
  }
  if (err != 0) return RewriteError(kStatusTempCreate, err);
  made->Made(temp->name());
  return FinishNewFile(write, &out, original, kStatusTempWrite, adopted);
}

// Copies the flushed cleaned copy over the original's content, in place: the
// file keeps its inode, so its other names, its owner and its mode. Until
// this is flushed the copy is the complete cleaned content; *touched tells
// whether the original was written to.
RewriteFailure RewriteInPlace(const std::wstring& copy, const std::wstring& path, bool* touched) {
  platform::File in, out;
  if (int err = platform::OpenForRead(copy, &in)) return RewriteError(kStatusTempRead, err);
  if (int err = platform::OpenForUpdate(path, &out)) return RewriteError(kStatusCannotOpen, err);
  std::vector<uint8_t> buffer(kCopySize);
  uint64_t length = 0;
  for (;;) {
    size_t got = 0;
    if (int err = in.Read(buffer.data(), buffer.size(), &got)) return RewriteError(kStatusTempRead, err);
    if (got == 0) break;
    *touched = true;
    if (int err = out.Write(buffer.data(), got)) return RewriteError(kStatusWriteError, err);
    length += got;
  }
  *touched = true;
  if (int err = out.Truncate(length)) return RewriteError(kStatusWriteError, err);
  if (int err = out.Sync()) return RewriteError(kStatusWriteError, err);
  if (int err = out.Close()) return RewriteError(kStatusWriteError, err);
  return {};
}

// The temporary directory is on another file system than the original: the
// new file is made again beside the original and renamed over it.
// *in_place_instead is set when that cannot be done without changing the
// file's identity or in its directory.
RewriteFailure ReplaceThroughSibling(const ContentWriter& write, const std::wstring& path, platform::File* original,
                                     bool* in_place_instead) {
  platform::File out;
  std::wstring sibling;
  if (int err = platform::CreateBeside(path, &out, &sibling)) {
    *in_place_instead = err == platform::kErrAccessDenied;
    return RewriteError(kStatusWriteError, err);
  }
  NewFile made;
  made.Made(sibling);
  bool adopted = false;
  if (RewriteFailure f = FinishNewFile(write, &out, original, kStatusWriteError, &adopted); f.status != kStatusOk) {
    return f;
  }
  if (!adopted) {
    *in_place_instead = true;
    return RewriteError(kStatusWriteError, platform::kErrAccessDenied);
  }
  if (int err = platform::ReplaceFile(sibling, path)) return RewriteError(kStatusWriteError, err);
  made.Keep();
  return {};
}

RewriteFailure Rewrite(const std::wstring& path, LentTempName* temp, const ContentWriter& write) {
  platform::File original;
  platform::FileIdentity identity;
  if (int err = platform::OpenForRead(path, &original)) return RewriteError(kStatusCannotOpen, err);
  if (int err = platform::IdentifyOpenFile(&original, &identity)) return RewriteError(kStatusCannotOpen, err);
  // Other names of the file must see the cleaned content too.
  const bool other_names = identity.links > 1;
  NewFile copy;
  bool adopted = false;
  if (RewriteFailure f = WriteTempCopy(write, temp, other_names ? nullptr : &original, &copy, &adopted);
      f.status != kStatusOk) {
    return f;
  }
  if (adopted) {
    const int err = platform::ReplaceFile(copy.path(), path);
    if (err == 0) {
      copy.Keep();
      return {};
    }
    bool in_place_instead = err == platform::kErrAccessDenied;
    if (err == platform::kErrNotSameDevice) {
      RewriteFailure f = ReplaceThroughSibling(write, path, &original, &in_place_instead);
      if (!in_place_instead) return f;
    } else if (!in_place_instead) {
      return RewriteError(kStatusWriteError, err);
    }
  }
  // A file with other names, one whose identity a new file cannot take, or
  // one in a directory the process cannot write.
  bool touched = false;
  RewriteFailure f = RewriteInPlace(copy.path(), path, &touched);
  // Once the original was written to, the copy is the one complete cleaned
  // content until the rewrite is flushed: it stays after a failure.
  if (touched && f.status != kStatusOk) copy.Keep();
  return f;
}

}  // namespace

uint16_t RewriteFile(const std::wstring& path, EngineCallback callback, EngineRequest* request,
                     const ContentWriter& write) {
  std::wstring target;
  if (int err = platform::ResolveLinks(path, &target)) {
    request->wOsError = static_cast<uint16_t>(err);
    return kStatusCannotOpen;
  }
  LentTempName temp(callback, request);
  const RewriteFailure failure = Rewrite(target, &temp, write);
  request->wOsError = failure.osError;
  return failure.status;
}

}  // namespace qze
