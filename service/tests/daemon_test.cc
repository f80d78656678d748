// The built daemon over real sockets on loopback and a local socket: the
// commands in their forms, the scans, the session, the limits and the
// reload.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "fixtures/archive_fixtures.h"
#include "fixtures/bytes.h"
#include "fixtures/zip_fixtures.h"
#include "harness/installation.h"
#include "platform/sockets.h"

namespace qz::service::test {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kEicarText = kEicar;

#ifdef QZ_SANITIZED
// Under AddressSanitizer the check on memory growth is left out and the time limit of the nested
// archives is wider.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(Daemon, AnswersTheCommandsInEachForm) {
  DaemonProcess daemon;
  ASSERT_TRUE(daemon.running());
  struct Case {
    std::string request;
    std::string reply;
  };
  // The prefix sets how a command ends and how its reply does: z with a zero byte, n with a
  // newline. The s suffix on the literals keeps the zero bytes, at which a plain C string would be
  // cut.
  const Case cases[] = {
      {"zPING\0"s, "PONG\0"s},
      {"nPING\n", "PONG\n"},
      {"PING\n", "PONG\n"},
      {"zFOO\0"s, "UNKNOWN COMMAND\0"s},
      {"FOO\n", "UNKNOWN COMMAND\n"},
      {"INSTREAM\n", "UNKNOWN COMMAND\n"},  // INSTREAM needs a prefix
      {"zINSTREAM\0"s + Chunks("hello"), "stream: OK\0"s},
      {"nINSTREAM\n" + Chunks(kEicarText), "stream: Eicar-Test-Signature FOUND\n"},
      // Whatever size the chunks have.
      {"zINSTREAM\0"s + Chunks(kEicarText, 1), "stream: Eicar-Test-Signature FOUND\0"s},
      {"zINSTREAM\0"s + Chunks(""), "stream: OK\0"s},
      {"zINSTREAM\0"s + Chunks(qz::test::WriteZip({{"a.txt", "clean"}, {"eicar.com", kEicarText}})),
       "stream: Eicar-Test-Signature FOUND\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TalkTcp(daemon.port(), c.request), c.reply) << c.request;
    EXPECT_EQ(TalkLocal(daemon.socketPath(), c.request), c.reply) << c.request;
  }
  const std::string version = TalkTcp(daemon.port(), "nVERSION\n");
  EXPECT_EQ(version.rfind("Norquel 7.6.0.59/", 0), 0u) << version;
  const std::string commands = TalkTcp(daemon.port(), "nVERSIONCOMMANDS\n");
  // The reply repeats the version line, so its newline is taken off before the list of commands is
  // joined on.
  EXPECT_EQ(commands, version.substr(0, version.size() - 1) +
                          "| COMMANDS: SCAN PING CONTSCAN VERSIONCOMMANDS VERSION END SHUTDOWN RELOAD MULTISCAN "
                          "FILDES STATS IDSESSION INSTREAM ALLMATCHSCAN\n");
  const std::string stats = TalkTcp(daemon.port(), "zSTATS\0"s);
  EXPECT_EQ(stats.rfind("POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live ", 0), 0u) << stats;
  EXPECT_NE(stats.find("\nEND\0"s), std::string::npos) << stats;
  // Three of the cases find EICAR and each ran over both sockets: 3 * 2 = 6.
  EXPECT_EQ(qz::test::Count(daemon.Log(), "stream: Eicar-Test-Signature FOUND\n"), 6u)
      << "one log line per finding";
}

TEST(Daemon, ScansPathsAsTheCommandsAsk) {
  DaemonProcess daemon;
  qz::test::Sandbox tree;
  tree.Write("a/clean.txt", "clean");
  const std::string eicar = tree.Write("a/b/eicar.com", kEicarText).string();
  const std::string zip = tree.Write("a/c/pack.zip", qz::test::WriteZip({{"x/eicar.com", kEicarText}})).string();
  // The link points to an infected file. Met during a walk it adds no finding, but when the
  // request names it, it is scanned and reported under its own name.
  std::filesystem::create_symlink(eicar, tree / "a/link.com");
  tree.Write("clean/one.txt", "one");
  const std::string root = (tree / "a").string();
  const std::string found = eicar + ": Eicar-Test-Signature FOUND\0"s;
  const std::string foundZip = zip + ": Eicar-Test-Signature FOUND\0"s;
  struct Case {
    std::string request;
    std::vector<std::string> lines;  // in any order for MULTISCAN
  };
  // For SCAN on the root the single expected line is the one of a/b, so the walk has to reach a/b
  // before a/c, which is infected too. A clean directory gives one OK line for itself, not one for
  // each file.
  const Case cases[] = {
      {"zSCAN " + eicar + "\0"s, {found}},
      {"zSCAN " + root + "\0"s, {found}},  // the first finding ends the walk; the link is not followed
      {"zCONTSCAN " + root + "\0"s, {found, foundZip}},
      {"zMULTISCAN " + root + "\0"s, {found, foundZip}},
      {"zALLMATCHSCAN " + zip + "\0"s, {foundZip}},
      {"zSCAN " + (tree / "a/link.com").string() + "\0"s,
       {(tree / "a/link.com").string() + ": Eicar-Test-Signature FOUND\0"s}},
      {"zSCAN " + (tree / "clean").string() + "\0"s, {(tree / "clean").string() + ": OK\0"s}},
      {"zMULTISCAN " + (tree / "clean").string() + "\0"s, {(tree / "clean").string() + ": OK\0"s}},
      {"zSCAN " + (tree / "none").string() + "\0"s,
       {(tree / "none").string() + ": File path check failure: No such file or directory. ERROR\0"s}},
      {"zSCAN relative/path\0"s, {"relative/path: File path check failure: the path is not absolute. ERROR\0"s}},
  };
  for (const Case& c : cases) {
    for (bool local : {false, true}) {
      std::string reply = local ? TalkLocal(daemon.socketPath(), c.request) : TalkTcp(daemon.port(), c.request);
      std::vector<std::string> lines;
      for (size_t at = 0; at < reply.size();) {
        const size_t end = reply.find('\0', at);
        // The ending zero stays part of the line, and a rest without one becomes a line of its
        // own, so a reply that breaks off does not match.
        lines.push_back(reply.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
        at = end == std::string::npos ? reply.size() : end + 1;
      }
      std::vector<std::string> expected = c.lines;
      // Both sides are sorted for all commands, so the order of the findings is not checked here,
      // not even for CONTSCAN.
      std::sort(lines.begin(), lines.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(lines, expected) << c.request;
    }
  }
}

TEST(Daemon, ScansPassedDescriptorsOnTheLocalSocketOnly) {
  DaemonProcess daemon;
  qz::test::Sandbox files;
  const int infected = open(files.Write("e.com", kEicarText).c_str(), O_RDONLY);
  const int clean = open(files.Write("c.txt", "clean").c_str(), O_RDONLY);
  const std::string found = TalkLocalWithDescriptor(daemon.socketPath(), "zFILDES\0"s, infected);
  // The number between the brackets is not known to the test, so the comparison starts at the
  // closing bracket and the start "fd[" is checked apart.
  EXPECT_EQ(found.substr(found.find(']')), "]: Eicar-Test-Signature FOUND\0"s) << found;
  EXPECT_EQ(found.rfind("fd[", 0), 0u) << found;
  const std::string ok = TalkLocalWithDescriptor(daemon.socketPath(), "nFILDES\n", clean);
  EXPECT_EQ(ok.substr(ok.find(']')), "]: OK\n") << ok;
  EXPECT_EQ(TalkTcp(daemon.port(), "zFILDES\0"s), "FILDES: descriptors pass on the local socket only. ERROR\0"s);
  // Plenty of bytes follow the command but no descriptor comes with them; the error must still
  // reach a client that sent more than was asked for.
  EXPECT_EQ(TalkLocal(daemon.socketPath(), "zFILDES\0"s + std::string(100000, 'x')),
            "FILDES: no file descriptor received. ERROR\0"s);
  // A pipe would keep the scan waiting for as long as its writer likes.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The writing end stays open until the reply is in, so a daemon that tried to read the pipe
  // would wait and the exchange would time out.
  const std::string refused = TalkLocalWithDescriptor(daemon.socketPath(), "zFILDES\0"s, pipe[0]);
  EXPECT_EQ(refused.substr(refused.find(']')), "]: Not a regular file. ERROR\0"s) << refused;
  close(pipe[0]);
  close(pipe[1]);
  close(infected);
  close(clean);
}

TEST(Daemon, ServesASessionUntilEnd) {
  DaemonProcess daemon;
  // The whole session goes out in one piece, so the daemon must find the borders of commands and
  // chunks itself. Replies are numbered from 1 in the order of the commands; IDSESSION takes no
  // number. The prefix still decides the ending: the third reply ends in a newline, its neighbours
  // in a zero byte.
  const std::string session = "zIDSESSION\0zPING\0"s + "zINSTREAM\0"s + Chunks(kEicarText) + "nINSTREAM\n" +
                              Chunks("clean") + "zVERSION\0zEND\0"s;
  const std::string reply = TalkTcp(daemon.port(), session);
  EXPECT_EQ(reply.rfind("1: PONG\0"
                        "2: stream: Eicar-Test-Signature FOUND\0"
                        "3: stream: OK\n"
                        "4: Norquel "s,
                        0),
            0u)
      << reply;
  // Commands that a session refuses end it.
  EXPECT_EQ(TalkTcp(daemon.port(), "zIDSESSION\0zPING\0zCONTSCAN /\0zPING\0"s),
            "1: PONG\0"
            "2: Command invalid inside IDSESSION. ERROR\0"s);
  // PING is allowed in a session, but not without a prefix; the error then ends in a newline.
  EXPECT_EQ(TalkTcp(daemon.port(), "zIDSESSION\0PING\n"s), "1: Command invalid inside IDSESSION. ERROR\n");
}

TEST(Daemon, AClientThatStallsOrFloodsCostsAtMostItsTimeout) {
  // The short timeouts make a stalled client cost about a second, and two threads for eight
  // clients force some of them to queue.
  DaemonProcess daemon("CommandReadTimeout 1\nReadTimeout 1\nIdleTimeout 1\nStreamMaxLength 1K\nMaxThreads 2\n");
  const auto started = std::chrono::steady_clock::now();
  struct Case {
    std::string request;
    std::string reply;
  };
  // While no command is complete its prefix does not count, so those timeouts are reported with a
  // newline. The third case announces a chunk of 0 0 0 5, five bytes, and sends two. With a limit
  // of 1K, 1024 bytes pass and 1025 do not. The path of 9000 letters has no end at all and is
  // refused for its length, not by a timeout.
  const Case cases[] = {
      {"", "COMMAND READ TIMED OUT\n"},
      {"zPI", "COMMAND READ TIMED OUT\n"},
      {"zINSTREAM\0\0\0\0\5ab"s, "INSTREAM: data read timed out. ERROR\0"s},
      {"zIDSESSION\0zPING\0"s, "1: PONG\0COMMAND READ TIMED OUT\0"s},
      {"zINSTREAM\0"s + Chunks(std::string(1025, 'a')), "INSTREAM size limit exceeded. ERROR\0"s},
      {"zINSTREAM\0"s + Chunks(std::string(1024, 'a')), "stream: OK\0"s},
      {"zSCAN /" + std::string(9000, 'a'), "COMMAND TOO LONG\n"},
      {std::string(100, '\x01') + "\n", "UNKNOWN COMMAND\n"},
  };
  // All at once, more clients than threads: each waits its turn, and none
  // holds a thread past its timeout.
  std::vector<std::string> replies(std::size(cases));
  std::vector<std::thread> clients;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each thread writes its own element of `replies`, which was sized beforehand, so no lock is
    // needed; the elements are read after the joins. `i` is captured by value because the loop
    // goes on changing it.
    clients.emplace_back([&, i] { replies[i] = TalkTcp(daemon.port(), cases[i].request, seconds(30)); });
  }
  for (std::thread& t : clients) t.join();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(replies[i], cases[i].reply) << cases[i].request.substr(0, 40);
  // Four of the clients stall for about a second each, which two threads work off in some two
  // seconds; the rest is room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(15));
  EXPECT_EQ(TalkTcp(daemon.port(), "zPING\0"s), "PONG\0"s);
}

TEST(Daemon, RefusesConnectionsPastItsLimits) {
  struct Case {
    const char* config;
    std::string refusal;
  };
  // Each case lets one limit bite and leaves room under the other. With two connections open the
  // third is refused though the queue could take five; with nine allowed it is the queue of one,
  // filled by the second, that refuses.
  const Case cases[] = {
      {"MaxConnections 2\nMaxThreads 1\nMaxQueue 5\n", "MAX CONNECTIONS REACHED. ERROR\n"},
      {"MaxConnections 9\nMaxThreads 1\nMaxQueue 1\n", "MAX QUEUE REACHED. ERROR\n"},
  };
  for (const Case& c : cases) {
    DaemonProcess daemon(c.config);
    // The first holds the one thread, the second waits in the queue.
    platform::Socket first, second;
    ASSERT_EQ(platform::ConnectTcp("127.0.0.1", daemon.port(), &first), 0);
    // The first connection must have reached the thread before the second arrives. Otherwise it
    // could still fill the queue, and the second would be the one refused.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(platform::ConnectTcp("127.0.0.1", daemon.port(), &second), 0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(TalkTcp(daemon.port(), "zPING\0"s), c.refusal) << c.config;
    // Once they go, the daemon serves again.
    first.Close();
    second.Close();
    std::string reply;
    // The daemon notices the closed connections a little later and may refuse until then, so the
    // test asks again, up to 50 times.
    for (int i = 0; i < 50 && reply != "PONG\0"s; ++i) {
      std::this_thread::sleep_for(milliseconds(100));
      reply = TalkTcp(daemon.port(), "zPING\0"s, seconds(5));
    }
    EXPECT_EQ(reply, "PONG\0"s) << c.config;
  }
}

TEST(Daemon, ManyClientsAtOnceAndNoGrowthWithRequests) {
  DaemonProcess daemon("MaxThreads 8\nMaxQueue 200\n");
  // Archives too: each walk has its own limits, whatever runs beside it.
  const std::string infected =
      "zINSTREAM\0"s + Chunks(qz::test::WriteZip({{"a.txt", std::string(5000, 'x')}, {"b/e.com", kEicarText}}));
  const std::string clean = "zINSTREAM\0"s + Chunks(qz::test::WriteZip({{"c.txt", std::string(20000, 'y')}}));
  // Runs `clients` threads with `each` requests one after another and returns how many replies
  // were wrong. The counter is atomic because the threads share it, and it is read after they are
  // joined.
  const auto load = [&](int clients, int each) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < each; ++i) {
          // Infected and clean streams mix across the threads: client 0 sends the infected one at
          // its requests 0, 3, 6, client 1 at 2, 5, 8. A result that slipped from one stream to
          // another would count as wrong.
          const bool bad = (c + i) % 3 == 0;
          const std::string reply = TalkTcp(daemon.port(), bad ? infected : clean);
          if (reply != (bad ? "stream: Eicar-Test-Signature FOUND\0"s : "stream: OK\0"s)) ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    return wrong.load();
  };
  // The first 480 requests bring the daemon to its working size before memory is measured. The
  // next 2400 may add less than 4096 KiB, so a loss of 2 KiB a request, 4800 KiB in all, would
  // show.
  EXPECT_EQ(load(16, 30), 0);
  const long warm = daemon.ResidentKiB();
  EXPECT_EQ(load(16, 150), 0);
  const long after = daemon.ResidentKiB();
  // AddressSanitizer keeps freed memory in quarantine: there it grows.
  if (!kSanitized) {
    EXPECT_LT(after - warm, 4096) << "resident memory grew from " << warm << " KiB to " << after << " KiB";
  }
  EXPECT_TRUE(std::filesystem::is_empty(daemon.box() / "tmp")) << "every stream's temporary file is gone";
}

// Definitions that know one test body, or two.
const char kBodyA[] = "QZ-SERVICE-TEST-BODY-A";
const char kBodyB[] = "QZ-SERVICE-TEST-BODY-B";

// The version ends in 1 without the second body and in 2 with it, so the log tells which set was
// loaded. The assertion at the end leaves this function but not the test that called it.
void Compile(qz::test::Installation& install, bool withB) {
  std::string bodies = "W32/ServiceTest.A:0:*:" + qz::test::HexOf(kBodyA) + "\n";
  if (withB) bodies += "W32/ServiceTest.B:0:*:" + qz::test::HexOf(kBodyB) + "\n";
  const qz::test::RunResult r = install.CompileDefinitions(
      "version 1.0.0." + std::to_string(withB ? 2 : 1) + "\ndate 2026-01-01\nfup 1\n", "", bodies);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST(Daemon, ReloadsBesideTheServingSetAndKeepsItOnFailure) {
  qz::test::Installation install(false, false);
  Compile(install, false);
  // This later DatabaseDirectory takes the place of the fixture's. SelfCheck 1 makes the daemon
  // look at the files often enough for the steps below that send no command.
  DaemonProcess daemon("DatabaseDirectory " + install.bin.string() + "\nSelfCheck 1\n");
  const std::string b = "zINSTREAM\0"s + Chunks(kBodyB);
  // The starting point: the first set does not know body B, so a later finding of it proves the
  // change of sets.
  EXPECT_EQ(TalkTcp(daemon.port(), b), "stream: OK\0"s);

  // A stream in flight keeps the set it started with.
  platform::Socket inFlight;
  ASSERT_EQ(platform::ConnectTcp("127.0.0.1", daemon.port(), &inFlight), 0);
  const std::string head = "zINSTREAM\0"s + Chunks(kBodyA + std::string(" and ") + kBodyB);
  // 10 bytes of command with its zero, 4 of the chunk's length and 5 of its data: 19 bytes start
  // the stream but cannot end it. The pause lets the daemon take it up before the definitions
  // change.
  ASSERT_EQ(platform::SendAll(inFlight.fd(), head.data(), 10 + 4 + 5, 1000), 0);
  std::this_thread::sleep_for(milliseconds(200));

  Compile(install, true);
  EXPECT_EQ(TalkTcp(daemon.port(), "zRELOAD\0"s), "RELOADING\0"s);
  // RELOADING says that the reload was asked for, not that it is done. Without waiting for the log
  // line the next request could still meet the old set.
  ASSERT_TRUE(daemon.WaitForLog("Definitions loaded: 7.6.0.59/1.0.0.2/", seconds(10))) << daemon.Log();
  EXPECT_EQ(TalkTcp(daemon.port(), b), "stream: W32/ServiceTest.B FOUND\0"s);
  // The rest from byte 19 on completes the stream. Its body holds both texts, but the old set
  // knows A alone, so B in the answer would have come from the new set.
  ASSERT_EQ(platform::SendAll(inFlight.fd(), head.data() + 19, head.size() - 19, 1000), 0);
  char reply[128];
  size_t got = 0;
  ASSERT_EQ(platform::ReceiveWithin(inFlight.fd(), reply, sizeof reply, 10000, &got, nullptr, 0), 0);
  EXPECT_EQ(std::string(reply, got), "stream: W32/ServiceTest.A FOUND\0"s) << "the old set finished the stream";

  // A damaged set is refused and the one serving goes on, whether by
  // RELOAD, SIGHUP or the watch of the files.
  qz::test::Sandbox other;
  // The good file is moved away first, so the damaged bytes go into a new file and not into the
  // one the daemon loaded.
  std::filesystem::rename(install.bin / "norquel.vdf", other / "good.vdf");
  install.box.Write("bin/norquel.vdf", "not a definition file");
  // No command has been sent since the damage, so this failure comes from the watch of the files.
  ASSERT_TRUE(daemon.WaitForLog("Reload failed: ", seconds(10))) << daemon.Log();
  EXPECT_EQ(TalkTcp(daemon.port(), "zRELOAD\0"s), "RELOADING\0"s);
  kill(daemon.pid(), SIGHUP);
  std::this_thread::sleep_for(milliseconds(500));
  // The exact number of failures is left open, since the watch, RELOAD and SIGHUP all try to load.
  // At least one more than the first is needed, and B must still be found afterwards.
  EXPECT_GE(qz::test::Count(daemon.Log(), "Reload failed: "), 2u) << daemon.Log();
  EXPECT_EQ(TalkTcp(daemon.port(), b), "stream: W32/ServiceTest.B FOUND\0"s);

  // Back to the first set, found by the watch alone.
  Compile(install, false);
  // The start of the daemon already logged this version once. Waiting for a single line would
  // return at once with the second set still serving.
  ASSERT_TRUE(daemon.WaitForLog("Definitions loaded: 7.6.0.59/1.0.0.1/", seconds(10), 2)) << daemon.Log();
  EXPECT_EQ(TalkTcp(daemon.port(), b), "stream: OK\0"s);
}

TEST(Daemon, GivesDetectionNamesWhole) {
  qz::test::Installation install(false, false);
  // The two names are 59 characters long and differ in the last one, so if both were cut short
  // they would look the same. Each is asked for by its own body.
  const std::string name = "Win.Trojan.ServiceTest-Name-Longer-Than-The-Engine-Record-1";
  const std::string cut = "Win.Trojan.ServiceTest-Name-Longer-Than-The-Engine-Record-2";
  const qz::test::RunResult r = install.CompileDefinitions(
      "version 1.0.0.1\ndate 2026-01-01\nfup 1\n", "",
      name + ":0:*:" + qz::test::HexOf(kBodyA) + "\n" + cut + ":0:*:" + qz::test::HexOf(kBodyB) + "\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DaemonProcess daemon("DatabaseDirectory " + install.bin.string() + "\n");
  EXPECT_EQ(TalkTcp(daemon.port(), "zINSTREAM\0"s + Chunks(kBodyA)), "stream: " + name + " FOUND\0"s);
  EXPECT_EQ(TalkTcp(daemon.port(), "zINSTREAM\0"s + Chunks(kBodyB)), "stream: " + cut + " FOUND\0"s);
  // A finding inside an archive must carry the whole name as well.
  EXPECT_EQ(TalkTcp(daemon.port(), "zINSTREAM\0"s + Chunks(qz::test::WriteZip({{"in/a.bin", kBodyA}}))),
            "stream: " + name + " FOUND\0"s);
}

// A few KB of nested empty members (100,000 objects) end at the budget of
// one file, which grows with its size: a finding before the cut is the
// answer, without one the file is not clean but an error.
TEST(Daemon, AFileOverItsBudgetIsAnErrorUnlessSomethingWasFoundFirst) {
  DaemonProcess daemon;
  qz::test::Sandbox tree;
  std::vector<qz::test::ArchiveMember> empties;
  // 1000 empty members in each inner archive and 100 copies of that archive make the 100,000
  // objects. The inner one is packed once and reused.
  for (int i = 0; i < 1000; ++i) empties.push_back({"e" + std::to_string(i), ""});
  const std::string inner = qz::test::WriteArchive("ustar", "xz", empties);
  std::vector<qz::test::ArchiveMember> members;
  for (int i = 0; i < 100; ++i) members.push_back({"inner" + std::to_string(i) + ".tar.xz", inner});
  const std::string nested = qz::test::WriteArchive("ustar", "xz", members);
  const std::string hostile = tree.Write("empties.tar.xz", nested).string();
  // EICAR goes in front of the inner archives, so it is met before the budget runs out. At the end
  // it would lie behind the cut.
  members.insert(members.begin(), qz::test::ArchiveMember{"first.com", kEicarText});
  const std::string infected =
      tree.Write("infected.tar.xz", qz::test::WriteArchive("ustar", "xz", members)).string();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(TalkLocal(daemon.socketPath(), "zSCAN " + hostile + "\0"s),
            hostile + ": not scanned completely: it holds more objects than one file may. ERROR\0"s);
  EXPECT_EQ(TalkLocal(daemon.socketPath(), "zSCAN " + infected + "\0"s),
            infected + ": Eicar-Test-Signature FOUND\0"s);
  // ALLMATCHSCAN does not stop at the first finding, so it can run into the budget too; the
  // finding must win over the error.
  EXPECT_EQ(TalkLocal(daemon.socketPath(), "zALLMATCHSCAN " + infected + "\0"s),
            infected + ": Eicar-Test-Signature FOUND\0"s);
  EXPECT_EQ(TalkTcp(daemon.port(), "zINSTREAM\0"s + Chunks(nested)),
            "stream: not scanned completely: it holds more objects than one file may. ERROR\0"s);
  // The limit covers all four requests together: a scan has to stop at the budget instead of
  // working through the objects.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(kSanitized ? 40 : 10));
}

// A published signature that asks for a zip finds the member of a zip, and
// not the same bytes on their own.
TEST(Daemon, JudgesContainerSignaturesByTheMembersContainers) {
  qz::test::Installation install(false, false);
  // The parts between semicolons are the name, the conditions, the expression and its patterns.
  // The expression 0 stands for the first pattern, here body A in hex.
  install.box.Write("db/zip.ldb", "Andr.Trojan.ServiceTest-1;Engine:81-255,Container:CL_TYPE_ZIP,Target:0;0;" +
                                      qz::test::HexOf(kBodyA) + "\n");
  const qz::test::RunResult r =
      qz::test::Run(qz::test::BuildDir() / "qzvdf",
                    {"-o", (install.bin / "norquel.vdf").string(), "--clamav", (install.box / "db").string()}, {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  DaemonProcess daemon("DatabaseDirectory " + install.bin.string() + "\n");
  // The bare body matches the pattern but lies in no zip, so the condition on the container must
  // hold the signature back.
  EXPECT_EQ(TalkTcp(daemon.port(), "zINSTREAM\0"s + Chunks(kBodyA)), "stream: OK\0"s);
  EXPECT_EQ(TalkTcp(daemon.port(), "zINSTREAM\0"s + Chunks(qz::test::WriteZip({{"in/a.bin", kBodyA}}))),
            "stream: Andr.Trojan.ServiceTest-1 FOUND\0"s);
}

TEST(Daemon, ShutsDownOnRequestAndRemovesItsFiles) {
  qz::test::Sandbox box;
  const std::string pidFile = (box / "qzscand.pid").string();
  DaemonProcess withPid("PidFile " + pidFile + "\n");
  // The constructor returned at the listening line, so the PID file has to be written by then for
  // this to pass.
  ASSERT_TRUE(std::filesystem::exists(pidFile));
  // The number is that of the process the fixture forked, so the daemon must not fork itself into
  // the background; the fixture's waitpid depends on that as well.
  EXPECT_EQ(box.Read("qzscand.pid"), std::to_string(withPid.pid()) + "\n");
  // SHUTDOWN has no reply: the connection just closes.
  EXPECT_EQ(TalkLocal(withPid.socketPath(), "zSHUTDOWN\0"s), "");
  // Waiting for this line first shows that the command itself ended the daemon, before Stop sends
  // its signal.
  ASSERT_TRUE(withPid.WaitForLog("Stopped\n", seconds(10))) << withPid.Log();
  EXPECT_EQ(withPid.Stop(), 0);
  // The files are looked for after Stop has reaped the process, when nothing can still be about to
  // remove them.
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  EXPECT_FALSE(std::filesystem::exists(withPid.socketPath()));
}

TEST(Daemon, ServesOnTheSocketTheServiceManagerPasses) {
  // No local socket and no TCPSocket line are configured here, so the passed descriptor is the one
  // way in. Its port is known from the test's own bind, not from the log.
  DaemonProcess daemon("", false, true);
  ASSERT_TRUE(daemon.running());
  EXPECT_EQ(TalkTcp(daemon.port(), "zPING\0"s), "PONG\0"s);
  EXPECT_EQ(TalkTcp(daemon.port(), "nINSTREAM\n" + Chunks(kEicarText)), "stream: Eicar-Test-Signature FOUND\n");
}

TEST(Daemon, ScansPathsWithTheRightsOfItsOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the super-user to start the daemon as another user";
  qz::test::Sandbox files;
  // The other user must be able to pass through the directory, or both files would be refused and
  // the test would say nothing about their own rights.
  std::filesystem::permissions(files.dir(), std::filesystem::perms::all);
  const std::string secret = files.Write("secret.com", kEicarText).string();
  const std::string open = files.Write("open.com", kEicarText).string();
  // The contents are the same, so the rights alone make the difference. The super-user owns both
  // files: the first is readable by the owner alone, the second by others too. A daemon that kept
  // the rights it was started with would find EICAR in both.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::permissions(open, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  DaemonProcess daemon("User nobody\n", false);
  EXPECT_EQ(TalkTcp(daemon.port(), "zSCAN " + secret + "\0"s), secret + ": Permission denied. ERROR\0"s);
  EXPECT_EQ(TalkTcp(daemon.port(), "zSCAN " + open + "\0"s), open + ": Eicar-Test-Signature FOUND\0"s);
}

}  // namespace
}  // namespace qz::service::test
