// corvalen-gateway-sim as its own process, with devices put on its bus and
// taken off through its control while a program searches and reads through
// the pty with the real serial code and real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/chip_memory.h"
#include "core/gateway.h"
#include "core/chips.h"
#include "core/search.h"
#include "os/real_clock.h"
#include "os/serial_port.h"
#include "process.h"
#include "sim_process.h"
#include "temp_folder.h"

using namespace corvalen;
using corvalen::test::SimProcess;
using corvalen::test::Send;

namespace {

struct Link {
  RealClock clock;
  SerialLink link{clock};
  Gateway gw{link};
};

OpResult Search(Gateway& gw, std::vector<RomCode>* found) {
  SearchState s;
  s.Start();
  OpResult r = OpResult::kOk;
  while (!s.search_done && r == OpResult::kOk) r = SearchPass(gw, s, nullptr);
  *found = s.found;
  return r;
}

std::vector<uint8_t> ReadMemory(Gateway& gw, const RomCode& rom, int n) {
  std::vector<uint8_t> got;
  const OpResult r =
      ReadChipMemory(gw, *ChipForFamily(rom[0]), rom, 0, n, [&](int, uint8_t b) { got.push_back(b); }, nullptr);
  EXPECT_EQ(r, OpResult::kOk);
  return got;
}

}  // namespace

TEST(GatewaySimControl, DevicesArriveAndLeaveThroughTheNamedPipe) {
  test::TempFolder folder("corvalen-sim-control");
  const std::string control = folder / "bus";
  SimProcess sim({"--devices", "0", "--control", control});
  const std::string path = sim.Line();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
  struct stat st{};
  ASSERT_EQ(stat(control.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only this user may put devices on the bus";

  std::unique_ptr<BytePort> port;
  ASSERT_TRUE(OpenSerialPort(path, &port, folder.path()).ok());
  Link l;
  l.link.Attach(std::move(port));
  ASSERT_EQ(l.gw.SendSetup(), OpResult::kOk);
  std::vector<RomCode> found;
  EXPECT_EQ(Search(l.gw, &found), OpResult::kTwoOnes) << "the bus starts empty";

  const RomCode ds2431 = ParseRomCodeAnyForm("2D.010000000000").value();
  ASSERT_TRUE(Send(control, "add ds2431 2D.010000000000 data A1A2A3\n"));
  EXPECT_EQ(sim.Line(), "ok add " + RomHex(ds2431) + " DS2431/DS28E07");
  ASSERT_EQ(Search(l.gw, &found), OpResult::kOk);
  EXPECT_EQ(found, std::vector<RomCode>{ds2431});
  EXPECT_EQ(ReadMemory(l.gw, ds2431, 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xFF}));

  // Two commands in one write, a comment, a bad line: one reply each, in order.
  const RomCode ds2430 = ParseRomCodeAnyForm("14-0000a1b2c3d4").value();
  ASSERT_TRUE(Send(control, "# the second chip\nadd 14-0000a1b2c3d4\r\nplug in\nlist\n"));
  EXPECT_EQ(sim.Line(), "ok add " + RomHex(ds2430) + " DS2430");
  EXPECT_EQ(sim.Line(), "error: unknown command \"plug\": add, remove, leave-after or list");
  EXPECT_EQ(sim.Line(), "ok list " + RomHex(ds2431) + " DS2431/DS28E07, " + RomHex(ds2430) + " DS2430");
  ASSERT_EQ(Search(l.gw, &found), OpResult::kOk);
  EXPECT_EQ(found.size(), 2u);

  ASSERT_TRUE(Send(control, "remove all\n"));
  EXPECT_EQ(sim.Line(), "ok remove all (2 devices)");
  EXPECT_EQ(Search(l.gw, &found), OpResult::kTwoOnes);

  ASSERT_TRUE(Send(control, "add " + RomHex(ds2431) + "\n"));
  EXPECT_EQ(sim.Line(), "ok add " + RomHex(ds2431) + " DS2431/DS28E07 (back, with its memory)");
  EXPECT_EQ(ReadMemory(l.gw, ds2431, 3), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));

  l.link.Close();
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_NE(stat(control.c_str(), &st), 0) << "the pipe it made is removed on exit";
}

// The simulator takes the adapter words the command line takes, bar auto:
// it is one adapter, never a guess among them.
TEST(GatewaySimOptions, AnAdapterItCannotBeIsRefused) {
  for (const char* word : {"auto", "ds2490", ""}) {
    test::ProcessResult r = test::RunProcess({CORVALEN_GATEWAY_SIM, "--adapter", word});
    EXPECT_EQ(r.exit_code, 2) << word;
    EXPECT_NE(r.err.find("--adapter takes gateway, ds2480b or passive"), std::string::npos) << word << ": " << r.err;
  }
}

TEST(GatewaySimControl, StandardInputAndWhatIsRefused) {
  test::TempFolder folder("corvalen-sim-control");
  // Something other than a named pipe is left alone and refused.
  const std::string file = folder / "notes";
  std::ofstream(file) << "keep\n";
  test::ProcessResult r = test::RunProcess({CORVALEN_GATEWAY_SIM, "--control", file});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("--control " + file + ": something other than a named pipe is there"), std::string::npos)
      << r.err;
  std::ifstream kept(file);
  std::string line;
  EXPECT_TRUE(std::getline(kept, line) && line == "keep");
  r = test::RunProcess({CORVALEN_GATEWAY_SIM, "--control", ""});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--control takes a named pipe's path, or - for standard input"), std::string::npos) << r.err;
  r = test::RunProcess({CORVALEN_GATEWAY_SIM, "--control", (folder / "missing") + "/bus"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;

  // With -, the commands come from standard input; its end leaves the bus
  // as it is and the gateway serving.
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);  // the simulator holds no writing end of its own
  const int saved = dup(0);
  dup2(in[0], 0);
  SimProcess sim({"--devices", "1", "--control", "-"});
  dup2(saved, 0);
  close(saved);
  close(in[0]);
  const std::string path = sim.Line();
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
  const std::string lines = "remove 14.000010000000\nlist\n";
  ASSERT_EQ(write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(in[1]);
  EXPECT_EQ(sim.Line(), "ok remove " + RomHex(ParseRomCodeAnyForm("14.000010000000").value()));
  EXPECT_EQ(sim.Line(), "ok list (none)");
  std::unique_ptr<BytePort> port;
  ASSERT_TRUE(OpenSerialPort(path, &port, folder.path()).ok());
  Link l;
  l.link.Attach(std::move(port));
  std::vector<RomCode> found;
  EXPECT_EQ(Search(l.gw, &found), OpResult::kTwoOnes) << "still serving an empty bus";
  l.link.Close();
  EXPECT_EQ(sim.Stop(), 0);
}
