// The main of the GUI tests: Google Test inside a QApplication on the offscreen platform (no
// display is needed or touched), with the text catalogue loaded.
#include <gtest/gtest.h>

#include <QApplication>

#include "util/text/TextCatalogue.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
