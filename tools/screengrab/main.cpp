// quillora-screengrab: saves what the X display shows (the whole screen) as a PNG file, for
// the screenshots of the real program under Xvfb (scripts/screenshots.sh).
//   quillora-screengrab FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: quillora-screengrab FILE.png\n");
        return 1;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        fprintf(stderr, "quillora-screengrab: the screen could not be saved to %s\n", argv[1]);
        return 2;
    }
    return 0;
}
