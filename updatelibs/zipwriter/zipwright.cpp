// zipwright's one export, CreateZIP, under its three names (the table of export names that the
// build writes gives "_CreateZIP" and "_CreateZIP@12").
#include <string>
#include "ZipWriter.h"

extern "C" __attribute__((visibility("default"))) int CreateZIP(const char* zipPath, int fileCount,
                                                                const char** filePaths) {
    if (!zipPath || fileCount < 0 || (fileCount > 0 && !filePaths))
        return 0;
    zipwright::ReadWriteFileObject archive(zipPath);
    if (!archive.Create())
        return 0;
    zipwright::ZipWriter writer(&archive);
    if (fileCount > zipwright::kMaxEntries)
        return 0;
    for (int i = 0; i < fileCount; ++i) {
        if (!filePaths[i])
            return 0;
        zipwright::ReadWriteFileObject source(filePaths[i]);
        if (source.FullPath().empty() || !writer.Add(&source))
            return 0;
    }
    if (!writer.Finish())
        return 0;
    archive.Close();
    return 1;
}
