// Replays a fuzz target's corpus without libFuzzer, so the normal builds (and their
// sanitizers) run every kept input: each regular file of the folders (or each file) named
// on the command line goes once through LLVMFuzzerTestOneInput, in name order. Runs with
// TMPDIR set to a temporary folder of its own, removed at the end. Fails when no input was
// found, so a lost corpus does not pass unnoticed.
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

std::vector<std::string> Inputs(const std::string& arg) {
    struct stat st {};
    if (stat(arg.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode))
        return {arg};
    std::vector<std::string> files;
    if (DIR* dir = opendir(arg.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string path = arg + "/" + e->d_name;
            if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                files.push_back(path);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/quillora-replay-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const std::string tmp = buf.data();
    setenv("TMPDIR", tmp.c_str(), 1);

    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string& path : Inputs(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    nftw(tmp.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (count == 0) {
        fprintf(stderr, "no inputs found\n");
        return 1;
    }
    fprintf(stderr, "replayed %zu inputs\n", count);
    return 0;
}
