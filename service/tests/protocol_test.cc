/*
 * Checks the two steps of reading a client's stream: ParseCommand cuts one command record off the
 * front of a buffer, and InstreamReader takes length-prefixed chunks of data up to an end marker.
 * Both report how many bytes they used, and the tests pin that count exactly, since bytes beyond
 * it belong to whatever comes next. The command tests run tables of inputs and also cover missing
 * delimiters and the length bound. The reader tests build chunks with Frame and deliver them
 * through FeedAll in reads of a chosen size.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::service {
namespace {

using namespace std::string_literals;

TEST(ParseCommand, TakesOneRecordInEachForm) {
  struct Case {
    std::string input;
    CommandKind kind;
    Delimiter delimiter;
    std::string argument;
    size_t consumed;
  };
  // The s suffix keeps a NUL inside a literal; without it the string would end at the first one.
  // The zSCAN record takes 1 + 4 + 1 + 6 + 1 = 13 bytes: its newline belongs to the argument and
  // "rest" is left over. A carriage return before the newline is dropped in the unprefixed form
  // but stays in the argument of the n form. The zINSTREAM row leaves the four bytes of a chunk
  // length unread. Keywords match by exact case and length, and an unknown one still uses up its
  // whole record.
  const Case cases[] = {
      {"zPING\0"s, CommandKind::kPing, Delimiter::kNul, "", 6},
      {"nPING\n", CommandKind::kPing, Delimiter::kNewline, "", 6},
      {"PING\n", CommandKind::kPing, Delimiter::kUnprefixed, "", 5},
      {"PING\r\n", CommandKind::kPing, Delimiter::kUnprefixed, "", 6},
      {"zSCAN /a b\nc\0rest"s, CommandKind::kScan, Delimiter::kNul, "/a b\nc", 13},
      {"nSCAN /a\r\n", CommandKind::kScan, Delimiter::kNewline, "/a\r", 10},
      {"zINSTREAM\0\0\0\0\5"s, CommandKind::kInstream, Delimiter::kNul, "", 10},
      {"nVERSIONCOMMANDS\n", CommandKind::kVersionCommands, Delimiter::kNewline, "", 17},
      {"zping\0"s, CommandKind::kUnknown, Delimiter::kNul, "", 6},
      {"zPINGX\0"s, CommandKind::kUnknown, Delimiter::kNul, "", 7},
      {"\n", CommandKind::kUnknown, Delimiter::kUnprefixed, "", 1},
      {"zEND\0"s, CommandKind::kEnd, Delimiter::kNul, "", 5},
  };
  for (const Case& c : cases) {
    Command command;
    size_t consumed = 0;
    ASSERT_EQ(ParseCommand(c.input, &command, &consumed), ParseStatus::kCommand) << c.input;
    EXPECT_EQ(command.kind, c.kind) << c.input;
    EXPECT_EQ(command.delimiter, c.delimiter) << c.input;
    EXPECT_EQ(command.argument, c.argument) << c.input;
    EXPECT_EQ(consumed, c.consumed) << c.input;
  }
}

TEST(ParseCommand, WaitsForTheDelimiterWithinTheBound) {
  Command command;
  size_t consumed = 0;
  EXPECT_EQ(ParseCommand("", &command, &consumed), ParseStatus::kNeedMore);
  // The prefix fixes the delimiter: a newline does not end a z record, and a NUL does not end an n
  // record.
  EXPECT_EQ(ParseCommand("zPING\n", &command, &consumed), ParseStatus::kNeedMore);
  EXPECT_EQ(ParseCommand("nPING\0"s, &command, &consumed), ParseStatus::kNeedMore);
  // With the 7 bytes of "zSCAN /" in front, the record passes the bound before any delimiter, so
  // waiting for more could not help.
  const std::string path(kMaxCommandBytes, 'a');
  EXPECT_EQ(ParseCommand("zSCAN /" + path, &command, &consumed), ParseStatus::kTooLong);
  // The delimiter past the bound does not count.
  EXPECT_EQ(ParseCommand("zSCAN /" + path + "\0"s, &command, &consumed), ParseStatus::kTooLong);
  // 7 + (kMaxCommandBytes - 9) + 1 for the NUL gives a record of kMaxCommandBytes - 1 bytes, which
  // is still accepted.
  const std::string fits = "zSCAN /" + std::string(kMaxCommandBytes - 9, 'a') + "\0"s;
  EXPECT_EQ(ParseCommand(fits, &command, &consumed), ParseStatus::kCommand);
  EXPECT_EQ(consumed, kMaxCommandBytes - 1);
}

TEST(ParseCommand, TakesABareRecordOfTheOlderFormAtTheEndOfARead) {
  Command command;
  size_t consumed = 0;
  EXPECT_EQ(ParseCommand("PING", &command, &consumed), ParseStatus::kNeedMore);
  // The fourth argument lets an unprefixed record end with the buffer. A newline that is present
  // still ends it first, so "SCAN /a\n" uses 8 bytes and leaves "rest".
  ASSERT_EQ(ParseCommand("PING", &command, &consumed, true), ParseStatus::kCommand);
  EXPECT_EQ(command.kind, CommandKind::kPing);
  EXPECT_EQ(consumed, 4u);
  ASSERT_EQ(ParseCommand("SCAN /a\nrest", &command, &consumed, true), ParseStatus::kCommand);
  EXPECT_EQ(command.argument, "/a");
  EXPECT_EQ(consumed, 8u);
  // The prefixed forms wait for their delimiter.
  EXPECT_EQ(ParseCommand("zPING", &command, &consumed, true), ParseStatus::kNeedMore);
  EXPECT_EQ(ParseCommand("nPING", &command, &consumed, true), ParseStatus::kNeedMore);
}

TEST(ParseCommand, FormsAndSessions) {
  struct Case {
    std::string input;
    bool allowed;
    bool inSession;
  };
  // Bare INSTREAM, ALLMATCHSCAN and IDSESSION are refused, while bare PING and FILDES pass. Within
  // a session even those two need a prefix, and commands such as zCONTSCAN or zRELOAD are refused
  // although their form is allowed.
  const Case cases[] = {
      {"PING\n", true, false},
      {"zPING\0"s, true, true},
      {"INSTREAM\n", false, false},
      {"nINSTREAM\n", true, true},
      {"ALLMATCHSCAN /x\n", false, false},
      {"zALLMATCHSCAN /x\0"s, true, false},
      {"IDSESSION\n", false, false},
      {"zIDSESSION\0"s, true, false},
      {"FILDES\n", true, false},
      {"zFILDES\0"s, true, true},
      {"zCONTSCAN /x\0"s, true, false},
      {"zMULTISCAN /x\0"s, true, false},
      {"zRELOAD\0"s, true, false},
      {"zSHUTDOWN\0"s, true, false},
      {"zSCAN /x\0"s, true, true},
      {"zSTATS\0"s, true, true},
      {"zFOO\0"s, false, false},
  };
  for (const Case& c : cases) {
    Command command;
    size_t consumed = 0;
    // Parsing succeeds for refused commands too; the form and session rules are separate checks on
    // the parsed command.
    ASSERT_EQ(ParseCommand(c.input, &command, &consumed), ParseStatus::kCommand) << c.input;
    EXPECT_EQ(FormAllowed(command), c.allowed) << c.input;
    EXPECT_EQ(AllowedInSession(command), c.inSession) << c.input;
  }
}

// Feeds `input` in pieces of `step` bytes, as reads may deliver it.
std::string FeedAll(InstreamReader* reader, const std::string& input, size_t step, size_t* used) {
  std::string data;
  *used = 0;
  std::string pending;
  // Bytes the reader leaves unused stay in pending and are offered again with the next read joined
  // on, so a split length header can be completed.
  for (size_t at = 0; at < input.size() || !pending.empty();) {
    if (at < input.size()) {
      pending += input.substr(at, step);
      at += step;
    }
    std::string_view piece;
    const size_t n = reader->Feed(pending, &piece);
    // The piece may point into pending, so it is copied before the erase.
    data.append(piece);
    pending.erase(0, n);
    *used += n;
    // Once the input is used up, a call that takes nothing ends the loop; otherwise bytes after
    // the end marker would keep it running forever.
    if (n == 0 && at >= input.size()) break;
  }
  return data;
}

// Puts a four-byte length, most significant byte first, before the data: "hello " gets 0, 0, 0, 6.
// Empty data would give four zero bytes, the same as the end marker.
std::string Frame(const std::string& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         data;
}

TEST(InstreamReader, JoinsChunksHoweverTheyArrive) {
  const std::string input = Frame("hello ") + Frame("world") + "\0\0\0\0"s + "after";
  // Steps below 4 split the length headers themselves, and 64 delivers all 28 bytes at once. The
  // total of 11 counts data only, without headers.
  for (size_t step : {1, 2, 3, 5, 7, 64}) {
    InstreamReader reader(100);
    size_t used = 0;
    EXPECT_EQ(FeedAll(&reader, input, step, &used), "hello world") << step;
    EXPECT_TRUE(reader.done()) << step;
    EXPECT_EQ(used, input.size() - 5) << "the bytes after the end stay unread, step " << step;
    EXPECT_EQ(reader.total(), 11u);
  }
}

TEST(InstreamReader, StopsAtTheLimit) {
  struct Case {
    std::string input;
    uint64_t limit;
    bool overLimit;
    std::string data;
  };
  // The limit is inclusive and applies to the sum of the chunks: 3 bytes are delivered, then the
  // next 3 are refused because 6 exceeds 5. A refused chunk yields none of its data, and the
  // reader does not count as done.
  const Case cases[] = {
      {Frame("12345") + "\0\0\0\0"s, 5, false, "12345"},
      {Frame("123456") + "\0\0\0\0"s, 5, true, ""},
      {Frame("123") + Frame("456") + "\0\0\0\0"s, 5, true, "123"},
      // A length near 4 GiB is refused from its header, before any data.
      {"\xff\xff\xff\xff"s + "abc", 100ull << 20, true, ""},
  };
  for (const Case& c : cases) {
    InstreamReader reader(c.limit);
    size_t used = 0;
    EXPECT_EQ(FeedAll(&reader, c.input, 4096, &used), c.data);
    EXPECT_EQ(reader.overLimit(), c.overLimit);
    EXPECT_EQ(reader.done(), !c.overLimit);
  }
}

}  // namespace
}  // namespace qz::service
