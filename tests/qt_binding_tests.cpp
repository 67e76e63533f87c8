// The Qt binding's own parts: the dump view's breaks as the document's
// blocks, the Qt desktop's boxes and dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_rich_edit.h"

using namespace corvalen;

TEST(DumpView, ABreakIsABlockOfTheDocument) {
  QtDumpView view;
  view.ReplaceSelection("0000: 41\n0001: 42\n");
  EXPECT_EQ(view.document()->blockCount(), 3);
  EXPECT_EQ(view.Utf8Text(), "0000: 41\n0001: 42\n");
}

// An error box that names a path of hundreds of characters wraps it inside
// the screen; what it says is the text as given.
TEST(MessageBoxes, ALongPathWrapsInsideTheScreen) {
  const QString text = "Cannot write file /tmp/" + QString(200, 'd') + "/" + QString(250, 'n') + ".bin";
  QRect box, screen = QGuiApplication::primaryScreen()->availableGeometry();
  QString shown;
  QTimer::singleShot(200, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      box = modal->frameGeometry();
      for (QLabel* label : modal->findChildren<QLabel*>()) {
        if (label->text().size() > shown.size()) shown = label->text();
      }
      modal->close();
    }
  });
  QtDesktop desktop;
  desktop.ShowMessage({"Error", text.toStdString(), MbButtons::kOk, MbIcon::kError, "File name too long"});
  ASSERT_FALSE(box.isEmpty()) << "the box was shown";
  EXPECT_LE(box.width(), screen.width());
  EXPECT_TRUE(screen.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
  EXPECT_EQ(shown.remove(QChar(0x200B)), text);
}

// The system's boxes show what the window asked for and answer with the
// button the user pressed; a box with OK alone answers OK however it closes.
TEST(MessageBoxes, TheBoxShowsTheRequestAndAnswersWithTheButtonPressed) {
  struct Case {
    MessageRequest request;
    QMessageBox::StandardButton press;  // NoButton: closed by the window manager
    QMessageBox::StandardButtons shown;
    QMessageBox::Icon icon;
    MbResult answer;
  } cases[] = {
      {{"OK", "Чтение завершено"}, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon, MbResult::kOk},
      {{"Error", "Ошибка приёма пакета", MbButtons::kOk, MbIcon::kNone, "Input/output error"},
       QMessageBox::NoButton, QMessageBox::Ok, QMessageBox::NoIcon, MbResult::kOk},
      {{"", "Текущий файл будет перезаписан, продолжить?", MbButtons::kOkCancel, MbIcon::kQuestion},
       QMessageBox::Ok, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question, MbResult::kOk},
      {{"", "Текущий файл будет перезаписан, продолжить?", MbButtons::kOkCancel, MbIcon::kQuestion},
       QMessageBox::Cancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Question, MbResult::kCancel},
      {{"Error", "Cannot write file /x", MbButtons::kOk, MbIcon::kError}, QMessageBox::Ok, QMessageBox::Ok,
       QMessageBox::Critical, MbResult::kOk},
  };
  QtDesktop desktop;
  for (const Case& c : cases) {
    QString title = "<no box>", text, details;
    QMessageBox::StandardButtons shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(100, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      title = box->windowTitle();
      text = box->text().remove(QChar(0x200B));
      details = box->detailedText();
      shown = box->standardButtons();
      icon = box->icon();
      if (c.press == QMessageBox::NoButton) box->close();
      else box->button(c.press)->click();
    });
    const MbResult answer = desktop.ShowMessage(c.request);
    const std::string what = c.request.text + " / " + std::to_string(int(c.press));
    EXPECT_EQ(title.toStdString(), c.request.title) << what;
    EXPECT_EQ(text.toStdString(), c.request.text) << what;
    EXPECT_EQ(details.toStdString(), c.request.details) << what;
    EXPECT_EQ(shown, c.shown) << what;
    EXPECT_EQ(icon, c.icon) << what;
    EXPECT_EQ(answer, c.answer) << what;
  }
}

// The system's dialogs open on the name given and return the full path
// chosen, or nothing when cancelled; the open dialog takes only a file that
// exists.
TEST(FileDialogs, TheChosenPathOrNothing) {
  QTemporaryDir dir;
  const QString existing = dir.filePath("dump.bin");
  QFile f(existing);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QtDesktop desktop;
  struct Case {
    bool open;
    QString initial;
    bool accept;
    std::optional<std::string> result;
  } cases[] = {
      {true, existing, true, existing.toStdString()},
      {true, existing, false, std::nullopt},
      {false, dir.filePath("new.bin"), true, dir.filePath("new.bin").toStdString()},
      {false, dir.filePath("new.bin"), false, std::nullopt},
  };
  for (const Case& c : cases) {
    QFileDialog::FileMode mode = QFileDialog::Directory;
    QString filter;
    int ticks = 0;
    // Answers the dialog once it is up; one that does not close on the
    // answer is cancelled, and the test fails rather than waits.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      if (ticks++ > 0) {
        ADD_FAILURE() << "the dialog stayed open";
        dialog->reject();
        return;
      }
      mode = dialog->fileMode();
      filter = dialog->nameFilters().join("|");
      if (c.accept) QMetaObject::invokeMethod(dialog, "accept");
      else dialog->reject();
    });
    poll.start(100);
    const std::string initial = c.initial.toStdString();
    const std::optional<std::string> chosen =
        c.open ? desktop.OpenFileName("*.bin (*.bin)", initial) : desktop.SaveFileName("*.bin (*.bin)", initial);
    EXPECT_EQ(chosen, c.result) << c.open << " " << c.accept;
    EXPECT_EQ(mode, c.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    EXPECT_EQ(filter, "*.bin (*.bin)");
  }
}
