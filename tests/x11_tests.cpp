// On a real X server (CTest runs this under xvfb-run): the windows the design
// leaves without a title have none in _NET_WM_NAME, where Qt would put the
// application's name, while the main window keeps "Corvalen".
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <cstring>
#include <functional>
#include <string>

#include "app/progress_window.h"
#include "ui/qt/qt_controls.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/window_title.h"
#include "runtime_folder.h"

using namespace corvalen;

namespace {

// The window's _NET_WM_NAME as the window manager reads it.
std::string NetWmName(QWidget* w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = reply->atom;
    free(reply);
    return a;
  };
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, static_cast<xcb_window_t>(w->winId()), atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256),
      nullptr);
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
  free(reply);
  return value;
}

// Runs `show` (which opens a modal window) and reads the title of that
// window while it is up, then closes it.
std::string TitleOfModal(const std::function<void()>& show) {
  std::string title = "<none shown>";
  QTimer::singleShot(300, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      title = NetWmName(modal);
      modal->close();
    }
  });
  show();
  return title;
}

}  // namespace

TEST(X11Titles, WindowsWithoutATitleShowNone) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QWidget main;
  main.setWindowTitle("Corvalen");
  main.show();
  QtControlSet controls;
  TLBar progress(controls);
  progress.form->Show();
  QtDesktop desktop(&main);
  QCoreApplication::processEvents();
  EXPECT_EQ(NetWmName(&main), "Corvalen");
  EXPECT_EQ(NetWmName(QtControlSet::WidgetOf(*progress.form)), "") << "the progress window";

  EXPECT_EQ(TitleOfModal([&] {
              desktop.ShowMessage(
                  {"", "Текущий файл будет перезаписан, продолжить?", MbButtons::kOkCancel, MbIcon::kQuestion});
            }),
            "")
      << "a question";
  EXPECT_EQ(TitleOfModal([&] { desktop.SaveFileName("*.bin (*.bin)", ""); }), "") << "a file dialog";
  EXPECT_EQ(TitleOfModal([&] { desktop.ShowMessage({"OK", "Чтение завершено"}); }), "OK")
      << "a titled report keeps its title";

}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  const corvalen::test::RuntimeFolder runtime;
  int status = 0;
  {
    QApplication app(argc, argv);
    app.setApplicationName("Corvalen");
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
