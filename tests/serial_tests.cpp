// End to end through a pseudo-terminal in real time: the real serial code
// against the emulator serving the pty, and against corvalen-gateway-sim.
#include <fcntl.h>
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
#include <thread>

#include "core/dump_layout.h"
#include "emulator/pty_gateway.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class OverPty : public FormTest {
 protected:
  OverPty() : FormTest(true, true) {}
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pty.Start(&error)) << error;
    form->ComboBox1->setEditText(QString::fromStdString(pty.path()));
  }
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
  form->Button3Click();
  ASSERT_TRUE(boxes.empty()) << BoxTexts().join("|").toStdString();
  ASSERT_TRUE(form->link.IsOpen());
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
  form->Button3Click();
  EXPECT_EQ(BoxTexts(), QStringList{"Ошибка открытия порта"});
  EXPECT_FALSE(form->link.IsOpen());
  close(held);
  boxes.clear();
  form->Button3Click();
  EXPECT_TRUE(form->link.IsOpen());
}

TEST_F(OverPty, SearchAndReadInRealTime) {
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    auto& d = pty.gateway().bus.Add(emu::MakeRom(0x4242));
    for (int i = 0; i < 32; ++i) d.eeprom[i] = static_cast<uint8_t>(0x40 + i);
  }
  form->Button3Click();
  form->Button5Click();
  ASSERT_EQ(BoxTexts(), QStringList{"Поиск завершён"});
  ASSERT_EQ(form->Edit2->text(), "1");
  SelectRow(1);
  form->CheckBox3->setChecked(true);
  form->Button1Click();
  EXPECT_EQ(BoxTexts().last(), "Чтение завершено");
  EXPECT_EQ(GetByte(*form->RichEdit1, 31), 0x5F);
  EXPECT_EQ(form->RichEdit1->Text()[36], '@');
}

TEST_F(OverPty, ReceiveReplyGivesUpAfterASecondAndUnplugNeverHangs) {
  form->Button3Click();
  ASSERT_TRUE(form->link.IsOpen());
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().faults.no_reply_from_packet = 0;
  }
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(form->link.ReceiveReply());
  EXPECT_GE(timer.elapsed(), 1000);
  EXPECT_LT(timer.elapsed(), 10000);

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
  form->Button1Click();
  EXPECT_LT(timer.elapsed(), 10000);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].text == "Ошибка приёма пакета" || boxes[0].text == "Ошибка загрузки пакета")
      << boxes[0].text.toStdString();
  EXPECT_FALSE(form->link.IsOpen());
  EXPECT_FALSE(form->Button5->isEnabled());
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
  QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
  ASSERT_TRUE(path.startsWith("/dev/pts/")) << path.toStdString();
  form->ComboBox1->setEditText(path);
  form->Button3Click();
  form->Button5Click();
  EXPECT_EQ(BoxTexts(), QStringList{"Поиск завершён"});
  EXPECT_EQ(form->Edit2->text(), "3");
  EXPECT_EQ(form->StringGrid1->rowCount(), 4);
  EXPECT_TRUE(form->StringGrid1->item(3, 1)->text().startsWith("14 "));
  form->ClosePort();
  sim.terminate();
  EXPECT_TRUE(sim.waitForFinished(5000));
}

TEST_F(OverPty, AnUnpluggedLineFailsTheNextSend) {
  {
    std::lock_guard<std::mutex> lock(pty.mutex());
    pty.gateway().bus.Add(emu::MakeRom(7));
  }
  form->Button3Click();
  ASSERT_TRUE(form->link.IsOpen());
  ScanAndSelect();
  pty.Unplug();
  for (int i = 0; i < 200 && pty.master_fd() >= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  QElapsedTimer timer;
  timer.start();
  form->Button8Click();
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(BoxTexts(), QStringList{"Ошибка загрузки пакета"});
  EXPECT_FALSE(form->link.IsOpen());
}
