// Saves the whole X display (DISPLAY) as a PNG file, so a test that runs the
// program as a process can keep a picture of its window for a person to
// look at. Exits non-zero when nothing could be grabbed or saved.
//   rvScreenGrab FILE.png

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: rvScreenGrab FILE.png\nSaves the whole X display (DISPLAY) as a PNG file.\n");
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: rvScreenGrab FILE.png\n");
    return 2;
  }
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap picture = screen ? screen->grabWindow(0) : QPixmap();
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "rvScreenGrab: nothing saved\n");
    return 1;
  }
  return 0;
}
