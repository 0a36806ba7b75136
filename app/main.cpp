#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QTimer>

#include "core/platform/core_dumps.h"
#include "core/platform/local_zone.h"
#include "core/platform/user_environment.h"
#include "model/app_model.h"
#include "shell/automation.h"
#include "shell/desktop_appearance.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"

using namespace orvane::app;

int main(int argc, char** argv) {
  orvane::platform::rememberUserEnvironment();
  orvane::platform::forbidCoreDumps();
  orvane::platform::pinLocalTimeZone();
  // The key given in the environment stays in this process: nothing it starts inherits it.
  orvane::platform::withholdVariable("OPENAI_API_KEY");
  // A second start of the same settings folder brings the running one forward and ends, before it
  // connects to the window system or sets up drawing: the hand-over takes only as long as the
  // socket.
  SingleInstance instance(SingleInstance::serverName());
  QStringList given;
  for (int i = 1; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
  if (instance.handOver(given)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName("Orvane");
  QApplication::setOrganizationName("Orvane");
  QApplication::setApplicationVersion("0.1.0");
  QApplication::setQuitOnLastWindowClosed(false);
  instance.listen();

  const QStringList arguments = QApplication::arguments().mid(1);
  // The desktop's light or dark preference, now and whenever it changes, unless a launch option
  // fixes the appearance.
  DesktopAppearance appearance(
      std::make_unique<PortalAppearance>(),
      DesktopAppearance::fromLaunchOption(LaunchOptions::parse(arguments).text("appearance")));

  AppModel::Services services;
  services.arguments = arguments;
  services.terminate = [] {
    // Should the event loop not wind down, the process still ends.
    QTimer::singleShot(1200, [] { std::_Exit(0); });
    QCoreApplication::exit(0);
  };
  auto model = std::make_unique<AppModel>(std::move(services));
  auto window = std::make_unique<MainWindow>(*model);
  new Automation(*model, *window);
  QObject::connect(&instance, &SingleInstance::launched, window.get(),
                   [&model, &window](const QStringList& later) { takeLaterLaunch(*model, *window, later); });
  installQuitSignals(*model);
  // Whatever ends the event loop, the model is prepared first (a second time after quitNow).
  QObject::connect(&app, &QCoreApplication::aboutToQuit, model.get(), [&model] { model->prepareToQuit(); });
  window->fitToScreen();
  window->show();
  model->start();
  const int status = QApplication::exec();
  // No worker may outlive the library it reads: wait a bounded time, and when one is still busy
  // end the process without tearing anything down.
  if (!model->shutDown(std::chrono::milliseconds(1200))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  window.reset();
  model.reset();
  return status;
}
