// What installing the programs relies on: the connection diagram found from
// any working folder, help without a display for every program, options
// checked, and the port list read afresh with the adapters' stable names.
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/program_options.h"
#include "app/window_texts.h"
#include "os/data_files.h"
#include "process.h"
#include "temp_folder.h"
#include "test_support.h"
#include "ui_testing.h"

using namespace corvalen;
using namespace corvalen::test;
namespace fs = std::filesystem;

TEST(DataFiles, TheWorkingFolderThenBesideTheProgramThenTheInstalledDataFolder) {
  TempFolder tree("corvalen-tree");
  const std::string bin = tree / "bin", share = tree / "share/corvalen", work = tree / "work";
  for (const std::string& d : {bin, share, work}) fs::create_directories(d);
  const std::string old = fs::current_path();
  fs::current_path(work);
  EXPECT_EQ(DataFileCandidates("DS2430.jpg", bin),
            (std::vector<std::string>{"DS2430.jpg", bin + "/DS2430.jpg", bin + "/../share/corvalen/DS2430.jpg"}));
  EXPECT_EQ(FindDataFile("DS2430.jpg", bin), "") << "found nowhere";
  std::ofstream(share + "/DS2430.jpg") << "x";
  EXPECT_EQ(FindDataFile("DS2430.jpg", bin), bin + "/../share/corvalen/DS2430.jpg");
  std::ofstream(bin + "/DS2430.jpg") << "x";
  EXPECT_EQ(FindDataFile("DS2430.jpg", bin), bin + "/DS2430.jpg");
  std::ofstream(work + "/DS2430.jpg") << "x";
  EXPECT_EQ(FindDataFile("DS2430.jpg", bin), "DS2430.jpg") << "the working folder comes first";
  fs::current_path(old);
}

namespace {

class InstalledTree : public FormTest {
 protected:
  InstalledTree() : FormTest(false) {}
};

}  // namespace

// Started from a launcher (working folder: home, or /), the window finds the
// diagram in the installed data folder, and says nothing about it.
TEST_F(InstalledTree, TheDiagramIsFoundFromAnyWorkingFolder) {
  TempFolder tree("corvalen-installed");
  fs::create_directories(tree / "usr/bin");
  fs::create_directories(tree / "usr/share/corvalen");
  fs::copy_file(std::string(CORVALEN_ASSETS) + "/DS2430.jpg", tree / "usr/share/corvalen/DS2430.jpg");
  boxes.clear();
  TForm1 launched(*controls, clock, sim, desktop, tree / "usr/bin");
  EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
  EXPECT_FALSE(launched.Image1->Empty());
}

TEST(ProgramOptions, OurOptionsQtsOptionsAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    ProgramOptions::Action action;
    std::string port;
  } cases[] = {
      {{}, ProgramOptions::kRun, ""},
      {{"--port", "/dev/ttyUSB0"}, ProgramOptions::kRun, "/dev/ttyUSB0"},
      {{"-platform", "offscreen", "--port", "SIM", "-reverse"}, ProgramOptions::kRun, "SIM"},
      {{"--port", "SIM", "--help"}, ProgramOptions::kHelp, ""},
      {{"--version"}, ProgramOptions::kVersion, ""},
      {{"--port"}, ProgramOptions::kError, ""},
      {{"--prot", "COM1"}, ProgramOptions::kError, ""},
      {{"COM1"}, ProgramOptions::kError, ""},
  };
  for (auto& c : cases) {
    ProgramOptions o = ParseProgramOptions(c.args);
    EXPECT_EQ(o.action, c.action) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(o.port, c.port);
  }
}

// --lang first, then CORVALEN_LANG when it names a language, then Russian.
TEST(ProgramOptions, TheLanguageComesFromLangThenTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;  // null: unset
    ProgramOptions::Action action;
    Language language;
  } cases[] = {
      {{}, nullptr, ProgramOptions::kRun, Language::kRussian},
      {{"--lang", "en"}, nullptr, ProgramOptions::kRun, Language::kEnglish},
      {{"--lang=EN"}, nullptr, ProgramOptions::kRun, Language::kEnglish},
      {{}, "en", ProgramOptions::kRun, Language::kEnglish},
      {{"--lang", "ru"}, "en", ProgramOptions::kRun, Language::kRussian},
      {{}, "de", ProgramOptions::kRun, Language::kRussian},
      {{"--lang", "de"}, nullptr, ProgramOptions::kError, Language::kRussian},
  };
  for (const Case& c : cases) {
    if (c.env) setenv("CORVALEN_LANG", c.env, 1);
    else unsetenv("CORVALEN_LANG");
    const ProgramOptions o = ParseProgramOptions(c.args);
    EXPECT_EQ(o.action, c.action) << ::testing::PrintToString(c.args);
    if (o.action == ProgramOptions::kRun) EXPECT_EQ(ChosenLanguage(o), c.language) << ::testing::PrintToString(c.args);
    else EXPECT_NE(o.error.find("--lang takes ru or en"), std::string::npos) << o.error;
  }
  unsetenv("CORVALEN_LANG");
}

// Every text the window shows in Russian it shows in English too, with the
// same places for what is filled in.
TEST(WindowTexts, TheEnglishTableHasEveryKeyOfTheRussianOne) {
  auto count = [](std::string_view text) {
    int n = 0;
    for (size_t at = text.find("%s"); at != std::string_view::npos; at = text.find("%s", at + 2)) ++n;
    return n;
  };
  const auto russian = TextTable(Language::kRussian);
  const auto english = TextTable(Language::kEnglish);
  EXPECT_EQ(english.size(), russian.size()) << "no key in English alone";
  std::set<std::string_view> keys;
  for (const WindowText& ru : russian) {
    EXPECT_TRUE(keys.insert(ru.key).second) << "twice: " << ru.key;
    const auto en = std::find_if(english.begin(), english.end(), [&](const WindowText& t) { return t.key == ru.key; });
    ASSERT_NE(en, english.end()) << "no English for " << ru.key;
    EXPECT_FALSE(en->text.empty()) << ru.key;
    EXPECT_EQ(count(en->text), count(ru.text)) << ru.key;
  }
}

// No program needs a display (or anything else) to say how it is used.
TEST(ProgramOptions, EveryProgramAnswersHelpAndVersionWithoutADisplay) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const char* saved_platform = getenv("QT_QPA_PLATFORM");
  const std::string platform = saved_platform ? saved_platform : "";
  unsetenv("QT_QPA_PLATFORM");
  std::vector<std::string> programs = {CORVALEN_APP, CORVALEN_CLI, CORVALEN_GATEWAY_SIM};
#ifdef CORVALEN_AVR_RIG
  programs.push_back(CORVALEN_AVR_RIG);
#endif
  for (const std::string& program : programs) {
    const std::string name = program.substr(program.rfind('/') + 1);
    ProcessResult help = RunProcess({program, "--help"});
    EXPECT_EQ(help.exit_code, 0) << name << ": " << help.err;
    EXPECT_EQ(help.out.rfind("usage: " + name, 0), 0u) << help.out;
    ProcessResult version = RunProcess({program, "--version"});
    // The command line's says its copyright and licence after it, as GNU programs do.
    if (name == "corvalen-cli") {
      EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1), name + " (Corvalen) " + CORVALEN_VERSION + "\n");
      EXPECT_NE(version.out.find("\nLicense MIT"), std::string::npos) << version.out;
    } else {
      EXPECT_EQ(version.out, name + " " + CORVALEN_VERSION + "\n");
    }
    // A text that could not be written is no success.
    for (const char* option : {"--help", "--version"}) {
      ProcessResult lost = RunProcess({"/bin/sh", "-c", "exec \"$0\" " + std::string(option) + " >/dev/full", program});
      EXPECT_EQ(lost.exit_code, 7) << name << " " << option;
      EXPECT_NE(lost.err.find("cannot write to standard output"), std::string::npos) << name << ": " << lost.err;
    }
    // The window's help names every form of port its port list offers.
    for (const char* port : {"SIM", "ds2480b:PORT", "passive:PORT", "ds2490:usb:BUS:DEV", "ds2482:/dev/i2c-N", "auto:PORT",
                            "fast:PORT", "--lang", "CORVALEN_LANG"}) {
      if (name == "corvalen") EXPECT_NE(help.out.find(port), std::string::npos) << port << " in " << help.out;
    }
    ProcessResult wrong = RunProcess({program, "--no-such-option"});
    EXPECT_EQ(wrong.exit_code, 2) << name;
    EXPECT_NE(wrong.err.find("--no-such-option"), std::string::npos) << name << ": " << wrong.err;
  }
  if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

// A test program whose Qt cannot start (qFatal: abort()) or that is
// stopped leaves no runtime folder behind in /tmp.
TEST(ProgramOptions, ATestProgramThatAbortsOrIsStoppedLeavesNoRuntimeFolder) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  struct Row {
    const char* platform;
    const char* then;  // what the shell does once the program started ("": waits for its end)
  };
  for (const Row& row : {Row{"corvalen-no-such-platform", ""}, Row{"offscreen", "sleep 0.5; kill -TERM $!"}}) {
    SCOPED_TRACE(row.platform);
    const std::string run = std::string("env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=") + row.platform +
                            " CORVALEN_SAY_RUNTIME_FOLDER=1 \"$0\" --gtest_filter=" +
                            (*row.then ? "WindowTexts.* --gtest_repeat=-1" : "none") + " & " +
                            (*row.then ? std::string(row.then) + "; " : "") + "wait $!";
    const ProcessResult r = RunProcess({"/bin/sh", "-c", run, std::string(self, static_cast<size_t>(n))});
    EXPECT_NE(r.exit_code, 0);
    const size_t at = r.err.find("runtime folder ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string folder = r.err.substr(at + 15, r.err.find('\n', at) - at - 15);
    EXPECT_EQ(folder.rfind("/tmp/corvalen-xdg-", 0), 0u) << folder;
    EXPECT_FALSE(fs::exists(folder)) << folder << " was left";
  }
}

// An adapter plugged in after start appears when the list is opened, under
// its stable name, and each I2C bus as a DS2482's, in the order of their
// numbers; opening the list is no change of port.
TEST_F(InstalledTree, ThePortListIsReadAfreshWhenOpened) {
  TempFolder dev("corvalen-fake-dev");
  fs::create_directories(dev / "serial/by-id");
  form->dev_folder = dev.path();
  Connect();
  form->form->Show();
  ui::testing::DropDown(*form->ComboBox1);
  EXPECT_EQ(form->ComboBox1->Items().size(), 15u) << "COM1 to COM10, SIM and the built-in adapters";
  std::ofstream(dev / "ttyUSB0").put('\0');
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  for (const char* bus : {"i2c-10", "i2c-2", "i2c-1", "i2c-dev"}) std::ofstream(dev / bus).put('\0');
  ui::testing::DropDown(*form->ComboBox1);
  const std::vector<std::string> items = form->ComboBox1->Items();
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items[10], dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(items[11], dev / "ttyUSB0");
  EXPECT_EQ((std::vector<std::string>{items.begin() + 12, items.begin() + 15}),
            (std::vector<std::string>{"ds2482:" + (dev / "i2c-1"), "ds2482:" + (dev / "i2c-2"),
                                      "ds2482:" + (dev / "i2c-10")}));
  EXPECT_EQ(form->ComboBox1->Caption(), "SIM") << "the text typed stays";
  EXPECT_TRUE(Connected()) << "and the port too";
}
