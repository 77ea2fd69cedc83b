// quillora: the program's entry point. "--headless" runs a member without windows
// (app/member); until the desktop windows exist, the plain start resolves its folders, loads
// its texts and reports what it found. Either way one instance runs per home folder: a start
// that finds another asks it to show itself and ends with exit code 3.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/member/HeadlessMain.h"
#include "app/member/SingleInstance.h"
#include "util/config/BuildInfo.h"
#include "util/config/HomeFolder.h"
#include "util/text/TextCatalogue.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--headless") == 0)
            return TrovApp::RunHeadlessMember(argc, argv);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (TrovApp::IsHelpArg(argv[i])) {
            TrovApp::PrintProgramHelp(stdout);
            return 0;
        }
        if (a == "--version") {
            printf("quillora %s\n", QUILLORA_VERSION);
            return 0;
        }
        if (a == "--home" && i + 1 < argc) {
            ++i;
            continue;
        }
        if (a.rfind("--home=", 0) == 0 && a.size() > 7)
            continue;
        const std::string why = a == "--home" ? "--home needs a folder"
                                              : "unknown argument \"" + a + "\"";
        fprintf(stderr, "quillora: %s\n%s", why.c_str(), TrovApp::kProgramUsage);
        return 1;
    }
    TrovUtil::SetHomeFolder(TrovUtil::ResolveHomeFolder(argc, argv));
    TrovApp::CSingleInstance instance;
    if (const int code = TrovApp::ClaimHomeFolder(instance, TrovUtil::HomeFolder(), [] {
            printf("quillora: another start asked this instance to show itself\n");
            fflush(stdout);
        }))
        return code;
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
