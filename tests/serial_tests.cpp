// End to end through a pseudo-terminal in real time: the real serial code
// against the emulator serving the pty, and against corvalen-gateway-sim.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTableWidget>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/dump_layout.h"
#include "emulator/pty_gateway.h"
#include "posix/lock_files.h"
#include "temp_folder.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class OverPty : public FormTest {
 protected:
  OverPty() : FormTest(true, true) {}
  void SetUp() override {
    ASSERT_EQ(pty.Start().reason(), "");
  }
  std::string Port() const { return pty.path(); }
  // Waits (up to a generous bound) until the emulator has seen `n` packets.
  bool WaitForPackets(int n) {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard<std::mutex> lock(pty.mutex());
        if (pty.gateway().packets() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  emu::PtyGateway pty;
};

}  // namespace

TEST_F(OverPty, ConnectConfiguresTheLineAndSendsTheSetUpPacket) {
  Connect(Port());
  ASSERT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
  ASSERT_TRUE(Connected());
  termios t{};
  ASSERT_EQ(tcgetattr(pty.master_fd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(t.c_cflag & CSIZE, CS8);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  ASSERT_TRUE(WaitForPackets(1));
  std::lock_guard<std::mutex> lock(pty.mutex());
  ASSERT_EQ(pty.gateway().trace.size(), 1u);
  EXPECT_EQ(pty.gateway().trace[0].packet, (std::vector<uint8_t>{0x0A, 0x08, 0x03}));
}

TEST_F(OverPty, PortHeldByAnotherProgramDoesNotOpen) {
  int held = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  Connect(Port());
  EXPECT_EQ(BoxTexts(), Texts{"Ошибка открытия порта"});
  EXPECT_FALSE(Connected());
  close(held);
  boxes.clear();
  Connect(Port());
  EXPECT_TRUE(Connected());
}

TEST_F(OverPty, SearchAndReadInRealTime) {
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    auto& d = pty.gateway().bus.Add(emu::MakeRom(0x4242));
    for (int i = 0; i < 32; ++i) d.eeprom[i] = static_cast<uint8_t>(0x40 + i);
  }
  Connect(Port());
  Scan();
  ASSERT_EQ(BoxTexts(), Texts{"Поиск завершён"});
  ASSERT_EQ(Found(), "1");
  SelectRow(1);
  ReadData(true);
  EXPECT_EQ(BoxTexts().back(), "Чтение завершено");
  EXPECT_EQ(GetByte(DataView(0), 31), 0x5F);
  EXPECT_EQ(DataView(0).Text()[36], '@');
}

TEST_F(OverPty, ReceiveReplyWaitsASecondOnThePortAndUnplugNeverHangs) {
  Connect(Port());
  ASSERT_TRUE(Connected());
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().faults.no_reply_from_packet = 0;
  }
  QElapsedTimer timer;
  timer.start();
  const int64_t polls = form->link.serial().empty_polls;
  EXPECT_FALSE(form->link.serial().ReceiveReply());
  EXPECT_GE(timer.elapsed(), 1000);
  EXPECT_LT(timer.elapsed(), 10000);
  // The second is spent waiting on the port, not looking at it again and again.
  EXPECT_LE(form->link.serial().empty_polls - polls, 3);

  // The line goes away in the middle of a data read.
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().bus.Add(emu::MakeRom(7));
    pty.gateway().faults.no_reply_from_packet = -1;
  }
  ScanAndSelect();
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().faults.line_gone_after_packets = pty.gateway().packets() + 20;
  }
  timer.restart();
  ReadData();
  EXPECT_LT(timer.elapsed(), 10000);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text == "Ошибка приёма пакета" || boxes[0].text == "Ошибка загрузки пакета")
      << boxes[0].text;
  EXPECT_FALSE(Connected());
  EXPECT_FALSE(form->Button5->Enabled()) << "the window is disconnected";
}

class GatewaySimProgram : public FormTest {
 protected:
  GatewaySimProgram() : FormTest(true, true) {}
};

TEST_F(GatewaySimProgram, ServesAPtyThatTheWindowCanScan) {
  QProcess sim;
  sim.start(CORVALEN_GATEWAY_SIM, {"--devices", "3"});
  ASSERT_TRUE(sim.waitForStarted(5000));
  ASSERT_TRUE(sim.waitForReadyRead(5000));
  std::string path = QString::fromLocal8Bit(sim.readLine()).trimmed().toStdString();
  ASSERT_TRUE(path.starts_with("/dev/pts/")) << path;
  Connect(path);
  Scan();
  EXPECT_EQ(BoxTexts(), Texts{"Поиск завершён"});
  EXPECT_EQ(Found(), "3");
  EXPECT_EQ(GridRows(), 4);
  EXPECT_TRUE(GridCell(3, 1).starts_with("14 "));
  Disconnect();
  sim.terminate();
  EXPECT_TRUE(sim.waitForFinished(5000));
}

TEST_F(OverPty, AnUnpluggedLineFailsTheNextSend) {
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().bus.Add(emu::MakeRom(7));
  }
  Connect(Port());
  ASSERT_TRUE(Connected());
  ScanAndSelect();
  pty.Unplug();
  for (int i = 0; i < 200 && pty.master_fd() >= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QElapsedTimer timer;
  timer.start();
  ReadStatus();
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(BoxTexts(), Texts{"Ошибка загрузки пакета"});
  EXPECT_TRUE(boxes[0].details == "Input/output error" || boxes[0].details.starts_with("the line hung up"))
      << "the port's own reason: " << boxes[0].details;
  EXPECT_FALSE(Connected());
}

// A terminal program that holds the gateway by its UUCP lock file keeps the
// window off it; once the window connects, the lock is the window's.
TEST_F(OverPty, APortLockedByAnotherProgramIsRefusedAndOursIsTaken) {
  TempFolder locks("corvalen-window-locks");
  form->lock_folder = locks.path();
  const std::string lock_file = LockFilePath(pty.path(), locks.path());
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pause();
    _exit(0);
  }
  {
    std::ofstream lock(lock_file);
    lock << "     " << holder << "\n";
  }
  Connect(Port());
  EXPECT_EQ(BoxTexts(), Texts{"Ошибка открытия порта"});
  EXPECT_TRUE(Contains(boxes[0].details, "in use by process " + std::to_string(holder))) << boxes[0].details;
  EXPECT_FALSE(Connected());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  boxes.clear();
  Connect(Port());
  ASSERT_TRUE(Connected());
  std::ifstream taken(lock_file);
  int pid = 0;
  taken >> pid;
  EXPECT_EQ(pid, getpid());
  Disconnect();
  EXPECT_FALSE(std::ifstream(lock_file).good()) << "given back on disconnect";
}
