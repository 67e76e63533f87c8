// Dump files from the File menu, and the About box.
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QFileDialog>
#include <QFileIconProvider>
#include <cerrno>

#include "os/file_io.h"
#include "ui/qt/qt_desktop.h"
#include "process.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>

#include "core/dump_layout.h"
#include "qt_test_support.h"
#include "test_support.h"

using namespace corvalen;
using namespace corvalen::test;

namespace {

class Files : public FormTest {
 protected:
  // The test's folder, named as Qt names files.
  struct {
    const TempFolder& folder;
    QString filePath(const QString& name) const { return QString::fromStdString(folder / name.toStdString()); }
    QString path() const { return QString::fromStdString(folder.path()); }
  } qdir{dir};
  QString Write(const QString& name, const QByteArray& bytes) {
    QFile f(qdir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  static QByteArray Seq(int n, int from = 0) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(static_cast<char>(from + i));
    return b;
  }
  // The File menu's commands, with `path` chosen in the dialog.
  void OpenData(const QString& path) { Choose(path, form->Open1); }
  void OpenRegister(const QString& path) { Choose(path, form->OpenApplicationRegister1); }
  void SaveDataAs(const QString& path) { Choose(path, form->Saveas1); }
  void SaveRegisterAs(const QString& path) { Choose(path, form->SaveApplicationRegisterAs1); }
  void Choose(const QString& path, ui::MenuItem* command) {
    Answer(path);
    command->Click();
  }
  // What the next file dialog returns; nothing cancels it.
  void Answer(const std::optional<QString>& path) {
    desktop.file_names = {path ? std::optional<std::string>(path->toStdString()) : std::nullopt};
  }
  QStringList BoxTexts() const {
    QStringList texts;
    for (const Box& b : boxes) texts << QString::fromStdString(b.text);
    return texts;
  }
  QString DataFileLine() const { return QString::fromStdString(form->StaticText1->Caption()); }
  QString RegisterFileLine() const { return QString::fromStdString(form->StaticText2->Caption()); }
};

}  // namespace

TEST_F(Files, OpenDataMemoryFilesOfAnyLength) {
  struct { int length; } cases[] = {{0}, {10}, {100}};
  for (auto c : cases) {
    QString path = Write(QString("d%1.bin").arg(c.length), Seq(c.length, 0x30));
    PutByte(DataView(0), 20, 0x00);
    OpenData(path);
    EXPECT_EQ(form->data_file_name, path.toStdString());
    EXPECT_EQ(DataFileLine(), "Data Memory file: " + path);
    for (int k = 0; k < 32; ++k)
      EXPECT_EQ(GetByte(DataView(0), k), k < c.length ? 0x30 + k : 0xFF) << c.length << " " << k;
    EXPECT_EQ(DataView(0).Length(), 182);
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Files, OpeningTouchesOnlyTheActivePage) {
  QString path = Write("mixed.bin", QByteArray::fromHex("00411f20ff05") + Seq(94, 0x60));
  PutByte(RegisterView(1), 0, 0x12);
  form->pages[1].status->SetCaption("0A");
  form->pages[2].status->SetCaption("0B");
  ShowPage(1);
  OpenData(path);
  TRichEdit* v = form->RichEdit2;
  EXPECT_EQ(v->Text().substr(6, 18), "00 41 1F 20 FF 05 ");
  EXPECT_EQ(uint8_t(v->Text()[36]), 0x1F);
  EXPECT_EQ(v->Text()[37], 'A');
  EXPECT_EQ(uint8_t(v->Text()[41]), 0x1F);
  EXPECT_EQ(GetByte(RegisterView(1), 0), 0x12);
  EXPECT_EQ(Status(1), "0A");
  EXPECT_EQ(DataView(0).Text(), DumpLayout::DefaultText(32));
  EXPECT_EQ(DataView(2).Text(), DumpLayout::DefaultText(32));

  // The same file as an application register on page 3: 8 bytes, status reset.
  ShowPage(2);
  OpenRegister(path);
  EXPECT_EQ(RegisterView(2).Text().substr(6, 24), "00 41 1F 20 FF 05 60 61 ");
  EXPECT_EQ(Status(2), "FF");
  EXPECT_EQ(Status(1), "0A");
  EXPECT_EQ(form->register_file_name, path.toStdString());
  EXPECT_EQ(RegisterFileLine(), "Application Register file: " + path);
  // Both dialogs open with the name last chosen.
  EXPECT_EQ(dialogs.back().second, path.toStdString());
}

TEST_F(Files, SaveAsThenOpenOnAnotherPageRoundTrips) {
  for (int k = 0; k < 32; ++k) PutByte(DataView(0), k, static_cast<uint8_t>(k * 9));
  QString existing = Write("out.bin", QByteArray(500, 'x'));
  SaveDataAs(existing);
  EXPECT_TRUE(boxes.empty()) << "no question for Save as";
  QByteArray saved = Read(existing);
  ASSERT_EQ(saved.size(), 32);
  EXPECT_EQ(uint8_t(saved[0]), 0x00);
  EXPECT_EQ(uint8_t(saved[31]), 31 * 9 % 256);
  EXPECT_EQ(form->data_file_name, existing.toStdString());
  EXPECT_EQ(DataView(0).SelStart(), DumpLayout::HexPos(31));

  ShowPage(1);
  OpenData(existing);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(GetByte(DataView(1), k), GetByte(DataView(0), k));

  PutByte(RegisterView(1), 3, 0x00);  // page 2 is active
  PutByte(RegisterView(0), 4, 0x00);
  Answer(qdir.filePath("reg"));  // typed without an extension: used as typed
  form->SaveApplicationRegisterAs1Click();
  QByteArray reg = Read(qdir.filePath("reg"));
  ASSERT_EQ(reg.size(), 8);
  EXPECT_EQ(uint8_t(reg[3]), 0x00);
  EXPECT_EQ(uint8_t(reg[4]), 0xFF);
}

// The open dialog and the save dialog each remember the name last chosen in
// them, whichever kind of file it was; neither shows the other's.
TEST_F(Files, EachDialogOpensWithTheNameLastChosenInIt) {
  const QString saved = qdir.filePath("saved.bin"), opened = Write("opened.bin", Seq(32));
  SaveDataAs(saved);
  OpenRegister(opened);
  SaveRegisterAs(qdir.filePath("reg.bin"));
  OpenData(opened);
  std::vector<std::pair<FileDialogKind, std::string>> want = {{FileDialogKind::kSave, ""},
                                                              {FileDialogKind::kOpen, ""},
                                                              {FileDialogKind::kSave, saved.toStdString()},
                                                              {FileDialogKind::kOpen, opened.toStdString()}};
  EXPECT_EQ(dialogs, want);
}

TEST_F(Files, SaveAsksBeforeOverwritingABinFile) {
  struct { QString name; bool asks; } cases[] = {
      {"", false}, {"dump.dat", false}, {"dump.Bin", true}, {"dumpbin", true}, {"x.BIN", true},
  };
  for (auto& c : cases) {
    boxes.clear();
    dialogs.clear();
    QString current = c.name.isEmpty() ? QString() : Write(c.name, "old");
    form->data_file_name = current.toStdString();
    QString chosen = qdir.filePath("chosen.bin");
    QFile::remove(chosen);
    Answer(chosen);
    answers = {MbResult::kCancel};
    form->Save1->Click();
    if (c.asks) {
      ASSERT_EQ(BoxTexts(), QStringList{"Текущий файл будет перезаписан, продолжить?"}) << c.name.toStdString();
      EXPECT_EQ(boxes[0].title, "");
      EXPECT_EQ(boxes[0].icon, MbIcon::kQuestion);
      EXPECT_EQ(boxes[0].buttons, MbButtons::kOkCancel);
      EXPECT_TRUE(dialogs.empty());
      EXPECT_EQ(Read(current), "old") << "Cancel writes nothing";
      answers = {MbResult::kOk};
      form->Save1->Click();
      EXPECT_EQ(Read(current).size(), 32);
      EXPECT_EQ(form->data_file_name, current.toStdString());
    } else {
      EXPECT_TRUE(boxes.empty()) << c.name.toStdString();
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].first, FileDialogKind::kSave);
      EXPECT_EQ(Read(chosen).size(), 32);
      EXPECT_EQ(form->data_file_name, chosen.toStdString());
    }
  }
  // A cancelled dialog changes nothing.
  form->data_file_name.clear();
  Answer(std::nullopt);
  form->Save1Click();
  EXPECT_TRUE(form->data_file_name.empty());
}

TEST_F(Files, AFileThatCannotBeOpenedChangesNothing) {
  PutByte(DataView(0), 0, 0x42);
  QString good = Write("good.bin", Seq(8));
  OpenData(good);
  PutByte(DataView(0), 0, 0x42);
  const std::string view = DataView(0).Text();
  form->pages[0].status->SetCaption("0C");
  const std::string reg = RegisterView(0).Text();

  QString unreadable = Write("secret.bin", Seq(32));
  QFile::setPermissions(unreadable, QFileDevice::Permissions());
  const bool root = geteuid() == 0;  // root reads it anyway
  for (QString path : {qdir.filePath("missing.bin"), root ? qdir.filePath("gone.bin") : unreadable}) {
    boxes.clear();
    OpenData(path);
    ASSERT_EQ(BoxTexts(), QStringList{"Cannot open file " + path});
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(DataView(0).Text(), view);
    EXPECT_EQ(form->data_file_name, good.toStdString());
    EXPECT_EQ(DataFileLine(), "Data Memory file: " + good);

    boxes.clear();
    OpenRegister(path);
    EXPECT_EQ(BoxTexts(), QStringList{"Cannot open file " + path});
    EXPECT_EQ(RegisterView(0).Text(), reg);
    EXPECT_EQ(Status(0), "0C");
    EXPECT_TRUE(form->register_file_name.empty());
    EXPECT_TRUE(RegisterFileLine().isEmpty());
  }
}

TEST_F(Files, AFifoNamedLikeADumpIsRefusedWithoutWaiting) {
  const QString fifo = qdir.filePath("x.bin");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (ui::MenuItem* open : {form->Open1, form->OpenApplicationRegister1}) {
    boxes.clear();
    Answer(fifo);
    open->Click();
    ASSERT_EQ(BoxTexts(), QStringList{"Cannot open file " + fifo});
    EXPECT_EQ(boxes[0].details, "not a regular file");
  }
  EXPECT_EQ(DataView(0).Text(), DumpLayout::DefaultText(32));
  boxes.clear();
  SaveDataAs(fifo);
  ASSERT_EQ(BoxTexts(), QStringList{"Cannot create file " + fifo});
  EXPECT_FALSE(QFileInfo(fifo).isFile()) << "the FIFO is still a FIFO";
}

TEST_F(Files, AFullDiskIsReportedWithItsReasonAndKeepsTheOldFile) {
  QString old_file = Write("keep.bin", Seq(32, 0x10));
  OpenData(old_file);
  PutByte(DataView(0), 0, 0xEE);
  SetDiskFullForTesting(true);
  answers = {MbResult::kOk};
  form->Save1->Click();
  SetDiskFullForTesting(false);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(QString::fromStdString(boxes[1].text), "Cannot write file " + old_file);
  EXPECT_EQ(boxes[1].title, "Error");
  EXPECT_EQ(boxes[1].details, "No space left on device");
  EXPECT_EQ(Read(old_file), Seq(32, 0x10));
  EXPECT_EQ(QDir(qdir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left";
}

// Qt's own icon provider reads a file to guess its type, which never returns
// for /proc/kmsg: the dialogs' provider looks at names and kinds only.
TEST_F(Files, TheDialogsNeverReadTheFilesTheyList) {
  QFileDialog dialog;
  ConfigureFileDialog(dialog, FileDialogKind::kSave, "*.bin (*.bin)", {});
  ASSERT_EQ(dialog.iconProvider(), ContentFreeIconProvider());
  const QString fifo = qdir.filePath("pipe.bin");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {fifo, QString("/proc/kmsg"), qdir.filePath("d.bin"), qdir.path()}) {
    QFileInfo info(path);
    EXPECT_FALSE(dialog.iconProvider()->type(info).isEmpty()) << path.toStdString();
    EXPECT_FALSE(dialog.iconProvider()->icon(info).isNull()) << path.toStdString();
  }
  // The dialog itself on /proc lists it and stays responsive (as root, Qt's
  // provider would hang here on /proc/kmsg).
  dialog.setDirectory("/proc");
  dialog.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  dialog.hide();
}

TEST_F(Files, AFailedSaveLeavesTheOldFileByteForByte) {
  QString old_file = Write("keep.bin", Seq(32, 0x10));
  OpenData(old_file);
  PutByte(DataView(0), 0, 0xEE);

  // A folder standing where the file should go.
  QDir(qdir.path()).mkdir("folder.bin");
  boxes.clear();
  SaveDataAs(qdir.filePath("folder.bin"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_TRUE(QString::fromStdString(boxes[0].text).contains(qdir.filePath("folder.bin")));
  EXPECT_EQ(form->data_file_name, old_file.toStdString());
  EXPECT_EQ(DataFileLine(), "Data Memory file: " + old_file);
  EXPECT_TRUE(QFileInfo(qdir.filePath("folder.bin")).isDir());

  // A folder without write rights and a file that is not writable either:
  // the old file stays as it was.
  QDir(qdir.path()).mkdir("ro");
  QString locked = qdir.filePath("ro/locked.bin");
  {
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Seq(32, 0x70));
  }
  chmod(QFile::encodeName(locked).constData(), 0444);
  chmod(QFile::encodeName(qdir.filePath("ro")).constData(), 0555);
  form->data_file_name = locked.toStdString();
  boxes.clear();
  answers = {MbResult::kOk};
  form->Save1->Click();
  chmod(QFile::encodeName(qdir.filePath("ro")).constData(), 0755);
  if (geteuid() != 0) {
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(QString::fromStdString(boxes[1].text), "Cannot create file " + locked);
    EXPECT_EQ(Read(locked), Seq(32, 0x70));
  }
  // Whatever happened, no half-written file and no temporary is left.
  EXPECT_EQ(Read(locked).size(), 32);
  EXPECT_EQ(QDir(qdir.filePath("ro")).entryList(QDir::Files).size(), 1);
}

TEST_F(Files, AboutBox) {
  form->form->Show();
  form->About1->Click();
  form->About1->Click();
  QDialog* box = QtOf<QDialog>(*about->form);
  int shown = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) shown += w == box && w->isVisible();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(box->windowTitle(), "About Teskamin");
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(about->Label5->Caption(), "шлюза Lumbrow");
  EXPECT_EQ(about->Label7->Caption(), "https://corvalen.example.org/");
  QLabel* link = QtOf<QLabel>(about->Label5);
  EXPECT_TRUE(link->font().underline());
  QTest::mouseMove(link);
  about->Label5MouseMove();
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(link, Qt::LeftButton);
  QTest::mouseClick(QtOf<QLabel>(about->Label7), Qt::LeftButton);
  EXPECT_EQ(Addresses(), (Texts{"https://corvalen.example.org/lumbrow-gateway/", "https://corvalen.example.org/"}));
  EXPECT_TRUE(box->isVisible()) << "a link leaves the box open";
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(box->isVisible()) << "OK or Enter close it, Escape does not";
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((box->frameGeometry().center() - screen.center()).manhattanLength(), 4) << "centred on the screen";
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_FALSE(box->isVisible());
  form->About1->Click();
  EXPECT_TRUE(box->isVisible());
  QTest::mouseClick(QtOf<QPushButton>(about->OKButton), Qt::LeftButton);
  EXPECT_FALSE(box->isVisible());
}

// The command line and the window read each other's dump files.
TEST_F(Files, DumpsMoveBetweenTheCommandLineAndTheWindow) {
  const std::string from_cli = qdir.filePath("from-cli.bin").toStdString();
  ProcessResult read = RunProcess({CORVALEN_CLI, "--port", "SIM", "--rom", "14D4C3B2A10000B0", "read", "-o", from_cli});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  OpenData(QString::fromStdString(from_cli));
  const std::string text = "Corvalen simulated DS2430 no. 1";
  for (int k = 0; k < 31; ++k) EXPECT_EQ(GetByte(DataView(), k), static_cast<uint8_t>(text[k])) << k;

  PutByte(DataView(), 0, 0xC4);
  const QString from_window = qdir.filePath("from-window.bin");
  SaveDataAs(from_window);
  ProcessResult write = RunProcess({CORVALEN_CLI, "--port", "SIM", "--rom", "14D4C3B2A10000B0", "--no-backup",
                                    "write", from_window.toStdString()});
  EXPECT_EQ(write.exit_code, 0) << write.err;
  EXPECT_NE(write.out.find("verified"), std::string::npos);
}
