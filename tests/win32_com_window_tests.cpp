// The window on the Windows controls against corvalen-gateway-sim on a real
// COM port (Wine maps it to the simulator's pseudo-terminal): connect, scan,
// select, write with copy and read the EEPROM back, in real time.
#include "core/dump_layout.h"
#include "test_support.h"
#include "wine_com_sim.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class ComWindow : public FormTest {
 protected:
  ComWindow() : FormTest(true, true) {}
};

}  // namespace

TEST_F(ComWindow, ConnectScanReadAndWriteWithCopyThroughACOMPort) {
  ASSERT_TRUE(UnderWine());
  GatewaySimOnCom sim_on_com("--devices 2");
  // The simulator's link may be a moment behind its first line.
  for (int i = 0; i < 50 && !Connected(); ++i) {
    boxes.clear();
    Connect(sim_on_com.name());
    if (!Connected()) Sleep(100);
  }
  ASSERT_TRUE(Connected()) << (boxes.empty() ? "" : boxes[0].text + ": " + boxes[0].details);
  boxes.clear();
  Scan();
  ASSERT_EQ(BoxTexts(), Texts{"Поиск завершён"});
  EXPECT_EQ(Found(), "2");
  SelectRow(2);
  ASSERT_TRUE(form->rom_selected);
  EXPECT_EQ(Selected(), GridCell(2, 1));

  boxes.clear();
  ReadData(true);
  ASSERT_EQ(BoxTexts(), Texts{"Чтение завершено"});
  for (int k = 0; k < 32; ++k) PutByte(DataView(), k, static_cast<uint8_t>(0xA0 + k));
  boxes.clear();
  WriteData(true);
  ASSERT_EQ(BoxTexts(), Texts{"Запись завершена"});

  // Read back from the EEPROM on another page.
  ShowPage(1);
  boxes.clear();
  ReadData(true);
  ASSERT_EQ(BoxTexts(), Texts{"Чтение завершено"});
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(1), k), 0xA0 + k) << k;
  Disconnect();
  EXPECT_FALSE(Connected());
}

// The same through a DS2480B and a passive adapter on the COM port: Wine
// carries the rates and framings each adapter asks of the port to the pty.
TEST_F(ComWindow, ThroughADs2480bAndAPassiveAdapterOnACOMPort) {
  ASSERT_TRUE(UnderWine());
  for (const std::string adapter : {"ds2480b", "passive"}) {
    GatewaySimOnCom sim_on_com("--adapter " + adapter + " --devices 1");
    const std::string port = adapter + ":" + sim_on_com.name();
    for (int i = 0; i < 50 && !Connected(); ++i) {
      boxes.clear();
      Connect(port);
      if (!Connected()) Sleep(100);
    }
    ASSERT_TRUE(Connected()) << port << ": " << (boxes.empty() ? "" : boxes[0].text + ": " + boxes[0].details);
    boxes.clear();
    Scan();
    ASSERT_EQ(BoxTexts(), Texts{"Поиск завершён"}) << port;
    SelectRow(1);
    for (int k = 0; k < 32; ++k) PutByte(DataView(0), k, static_cast<uint8_t>(0x30 + k));
    boxes.clear();
    WriteData(true);
    ASSERT_EQ(BoxTexts(), Texts{"Запись завершена"}) << port;
    ShowPage(1);
    boxes.clear();
    ReadData(true);
    ASSERT_EQ(BoxTexts(), Texts{"Чтение завершено"}) << port;
    for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(1), k), 0x30 + k) << port << " " << k;
    ShowPage(0);
    Disconnect();
  }
}
