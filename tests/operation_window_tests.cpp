// Who owns what while a device operation runs: the link is lent to the
// operation and comes back, and the window can stop an operation between two
// packets (a Disconnect, the window closing, an error it reports). On either
// binding.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/dump_layout.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

constexpr int kPacketsPerPass = 2 + 3 * kRomBits;

class Stopping : public FormTest {
 protected:
  void SetUp() override {
    std::vector<uint64_t> serials;
    for (int i = 0; i < 60; ++i) serials.push_back(0x5000 + 0x2345 * static_cast<uint64_t>(i));
    UseDevices(serials);
  }
};

}  // namespace

// Sixty devices take a search of 60 passes. Stopped at the window's first
// round of work, it ends as a failure before its next packet instead of
// running on with the window frozen; the link has come back, the port is
// closed, and the next connect and search find all sixty.
TEST_F(Stopping, AStoppedSearchEndsAtItsNextPacketAndThePortWorksAfterwards) {
  const std::runtime_error broke("the window broke");
  struct Case {
    const char* what;
    std::function<void()> stop;
    Texts boxes;  // shown once the stop was asked for
    bool throws;
  } cases[] = {
      {"the window's own stop", [&] { form->StopOperation(); }, {"Операция прервана"}, false},
      {"Disconnect", [&] { Disconnect(); }, {"Операция прервана"}, false},
      {"the window closing", [&] { form->form->Close(); }, {}, false},
      {"an error report", [&] { form->ReportException(&broke); }, {"the window broke"}, false},
      {"an exception from the window's work", [&] { throw broke; }, {}, true},
  };
  for (const Case& c : cases) {
    form->form->Show();
    Connect();
    gateway().ClearTrace();
    boxes.clear();
    clock.real_us_per_sleep = 300;  // the search takes seconds of real time
    bool lent = false, back_after_stop = false;
    int rounds = 0;
    desktop.during_operation = [&] {
      if (rounds++ > 0) return;
      lent = !form->link.IsOpen();
      c.stop();
      back_after_stop = form->link.IsOpen();
    };
    if (c.throws) {
      EXPECT_THROW(Scan(), std::runtime_error) << c.what;
    } else {
      Scan();
    }
    desktop.during_operation = nullptr;
    clock.real_us_per_sleep = 0;
    EXPECT_TRUE(lent) << c.what << ": the window had no port while the operation held it";
    EXPECT_EQ(BoxTexts(), c.boxes) << c.what;
    if (c.what == std::string("the window's own stop")) {
      EXPECT_TRUE(back_after_stop) << "the link came back when the stop returned";
      EXPECT_TRUE(boxes.at(0).port_open) << "the port closes after the message, as after any failure";
      EXPECT_EQ(boxes.at(0).title, "Error");
    }
    EXPECT_LT(gateway().trace.size(), 60u * kPacketsPerPass / 10) << c.what << ": the search went on";
    EXPECT_FALSE(Connected()) << c.what;
    EXPECT_EQ(LBar, nullptr) << c.what;
    EXPECT_FALSE(form->Button5->Enabled()) << c.what;
    EXPECT_EQ(GridRows(), std::max(2, std::stoi(Found()) + 1)) << c.what << ": the codes found so far are listed";

    form->form->Show();
    boxes.clear();
    Connect();
    Scan();
    EXPECT_EQ(BoxTexts(), Texts{"Поиск завершён"}) << c.what;
    EXPECT_EQ(Found(), "60") << c.what;
    Disconnect();
  }
}

// A read stopped part way gives the view back as it was; a write stopped
// part way never reaches its copy.
TEST_F(Stopping, AStoppedReadOrWriteLeavesTheViewAndTheChipAsTheyWere) {
  auto devs = UseDevices({0x77});
  Connect();
  ScanAndSelect();
  emu::Ds2430Device& d = *devs[0];
  d.eeprom.fill(0x11);
  d.scratchpad.fill(0x22);
  for (int k = 0; k < 32; ++k) PutByte(DataView(), k, static_cast<uint8_t>(0xC0 + k));
  const std::string typed = DataView().Text();
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"a read of the EEPROM", [&] { ReadData(true); }},
      {"a write with copy", [&] { WriteData(true); }},
  };
  for (const Case& c : cases) {
    Connect();
    boxes.clear();
    gateway().ClearTrace();
    clock.real_us_per_sleep = 1000;
    desktop.during_operation = [&] {
      if (LBar && LBar->Position() > 0) form->StopOperation();  // once some bytes have gone
    };
    c.run();
    desktop.during_operation = nullptr;
    clock.real_us_per_sleep = 0;
    EXPECT_EQ(BoxTexts(), Texts{"Операция прервана"}) << c.what;
    EXPECT_EQ(DataView().Text(), typed) << c.what;
    EXPECT_FALSE(Connected()) << c.what;
  }
  d.Settle(clock.NowUs());
  EXPECT_EQ(d.eeprom[0], 0x11) << "no copy was keyed";
}
