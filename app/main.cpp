// quillora: the program's entry point. "--headless" runs a member without windows
// (app/member); until the desktop windows exist, the plain start resolves its folders, loads
// its texts and reports what it found.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/member/HeadlessMain.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/text/TextCatalogue.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("quillora %s\n", QUILLORA_VERSION);
            return 0;
        }
        if (strcmp(argv[i], "--help") == 0) {
            printf(
                "usage: quillora [--home DIR] [--version]\n"
                "       quillora --headless [--home DIR] [--local-ip A] [--loopback-ip A] "
                "[--port N]\n");
            return 0;
        }
        if (strcmp(argv[i], "--headless") == 0)
            return TrovApp::RunHeadlessMember(argc, argv);
    }
    TrovUtil::SetHomeFolder(TrovUtil::ResolveHomeFolder(argc, argv));
    std::string error;
    if (!TrovUtil::CTextCatalogue::Instance().LoadDefault(&error)) {
        fprintf(stderr, "quillora: %s\n", error.c_str());
        return 1;
    }
    printf("quillora %s\nhome folder: %s\ntexts: %zu loaded from %s\n", QUILLORA_VERSION,
           TrovUtil::HomeFolder().c_str(), TrovUtil::CTextCatalogue::Instance().Size(),
           TrovUtil::ResourceFolder().c_str());
    return 0;
}
