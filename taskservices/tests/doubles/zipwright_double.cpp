// A double of the zip writer: instead of a zip it writes, at the zip's path, the count and the
// files it was given, one a line (backslashes as forward slashes); 0 when a file cannot be read.
#include <cstdio>

namespace {

void ToPosix(const char* pszPath, char* pszOut, int cbOut) {
    int i = 0;
    for (; pszPath[i] != '\0' && i < cbOut - 1; ++i)
        pszOut[i] = pszPath[i] == '\\' ? '/' : pszPath[i];
    pszOut[i] = '\0';
}

} // namespace

extern "C" __attribute__((visibility("default"))) int CreateZIP(const char* pszZip, int nFiles,
                                                                const char** ppszFiles) {
    if (pszZip == nullptr || nFiles < 0 || (nFiles > 0 && ppszFiles == nullptr))
        return 0;
    char szPath[4096];
    for (int i = 0; i < nFiles; ++i) {
        ToPosix(ppszFiles[i], szPath, sizeof szPath);
        FILE* pFile = std::fopen(szPath, "rb");
        if (pFile == nullptr)
            return 0;
        std::fclose(pFile);
    }
    ToPosix(pszZip, szPath, sizeof szPath);
    FILE* pZip = std::fopen(szPath, "w");
    if (pZip == nullptr)
        return 0;
    std::fprintf(pZip, "%d\n", nFiles);
    for (int i = 0; i < nFiles; ++i)
        std::fprintf(pZip, "%s\n", ppszFiles[i]);
    return std::fclose(pZip) == 0 ? 1 : 0;
}
