// Response files: one argument per line. Like the command line, the lines
// are bytes: each is decoded with the lossless name mapping, so any name
// can be given in a response file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The longest option argument and response-file read.
constexpr size_t kMaxArgumentLength = 299;

using ResponseLineSink = std::function<void(const std::wstring&)>;

// Turns the bytes of a response file, fed in pieces of any size, into its
// arguments: CR LF counts as one line end, one read takes at most 299
// characters (the rest of a longer line is a line of its own), a NUL ends a
// read's text, leading blanks are skipped, '#' or CR ends the line, trailing
// blanks go, empty results are dropped. It holds only the line being read,
// and of a line without end only its last few hundred characters, so a huge
// file takes no more memory than a small one.
class ResponseLineSplitter {
 public:
  void Feed(std::string_view bytes, const ResponseLineSink& sink);
  // The end of the file: the last line, if it has no line end.
  void Finish(const ResponseLineSink& sink);

 private:
  void TakeLongLine(const ResponseLineSink& sink);
  std::string pending_;  // bytes of the line read so far, without its end
};

// All arguments of a whole text (tests, small inputs).
std::vector<std::wstring> SplitResponseText(std::string_view bytes);

// Reads a response file piece by piece and hands each argument to `sink` as
// it is read; false when the file cannot be opened or read (a directory or
// a device cannot be read either).
bool ForEachResponseLine(const std::wstring& name, const ResponseLineSink& sink);

}  // namespace qz
