#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orvane");
  QApplication::setOrganizationName("Orvane");
  QMainWindow window;
  window.setWindowTitle("Orvane");
  window.resize(1100, 720);
  window.show();
  return QApplication::exec();
}
