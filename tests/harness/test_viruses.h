// Test viruses that the black-box tests compile themselves: harmless byte
// strings with detections of each kind, one with a repair recipe.
#pragma once

#include <string>

#include "fixtures/bytes.h"
#include "harness/installation.h"

namespace qz::test {

inline constexpr char kAppender[] = "QZ-TEST-APPENDER-VIRUS-BODY-v1";
inline constexpr char kUnrepairable[] = "QZ-TEST-UNREPAIRABLE-BODY";
inline constexpr char kCodeBody[] = "QZ-TEST-CODE-BODY";
inline constexpr char kSuspicious[] = "QZ-TEST-SUSPICIOUS-BODY";
inline constexpr char kJoke[] = "QZ-TEST-JOKE-BODY";
inline constexpr char kTwin[] = "QZ-TEST-REMOVABLE-BLOCK";
inline constexpr char kSuspiciousJoke[] = "QZ-TEST-SUSPICIOUS-JOKE";
inline constexpr char kHost[] = "HOST PROGRAM\x01\x02\x03 with its own bytes\n";

// An installation whose definitions know the test viruses above.
struct TestViruses : Installation {
  TestViruses() {
    const std::string metadata =
        "version 1.2.3.4\ndate 2025-06-30\nfup 7\n"
        "detection W32/TestApp.A pattern\n"
        "repair W32/TestApp.A cut\n"
        "detection W32/TestCode.C code\n"
        "detection HEUR/TestSusp.A pattern suspicious\n"
        "detection JOKE/TestSusp.B pattern suspicious\n"
        "repair W32/TestTwin.D remove " +
        std::to_string(sizeof kTwin - 1) + "\n";
    const std::string bodies =
        std::string("W32/TestApp.A:0:*:") + HexOf(kAppender) + "\n" +
        "W32/TestNoRepair.B:0:*:" + HexOf(kUnrepairable) + "\n" + "W32/TestCode.C:0:*:" + HexOf(kCodeBody) + "\n" +
        "HEUR/TestSusp.A:0:*:" + HexOf(kSuspicious) + "\n" + "JOKE/TestJoke.A:0:*:" + HexOf(kJoke) + "\n" +
        "W32/TestTwin.D:0:*:" + HexOf(kTwin) + "\n" + "JOKE/TestSusp.B:0:*:" + HexOf(kSuspiciousJoke) + "\n";
    const RunResult compiled = CompileDefinitions(metadata, "", bodies);
    EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  }
  std::string Path(const std::string& relative) { return (box / relative).string(); }
};

}  // namespace qz::test
