// The modal tree dialog that picks a folder or file on this or another computer: the computer, its
// drives (another computer's through their administrative shares) and their folders, read on demand.
#pragma once
#include <QDialog>
#include <memory>
#include "winrt/libloader.h"

namespace kveventu {

struct RemoteBrowseRequest {
    QWidget* owner = nullptr;
    const char16_t* computer = nullptr; // empty or null: this computer
    char16_t* result = nullptr;         // also the path to open at the start
    int resultSize = 0;
    int foldersOnly = 0;
    unsigned titleId = 0;
    unsigned labelId = 0;
    const char16_t* patterns = nullptr; // ";"-separated, or null
    int fileRequired = 0;
    int unused = 0;
    int chosen = 0;
};

// The dialog for the request, from template 113 of the resource module; null when the module has
// no template or its image strip (bitmap 151) holds fewer than 7 images.  On OK the request's result
// holds the chosen path as that computer sees it.
std::unique_ptr<QDialog> MakeRemoteFolderDialog(HMODULE resources, RemoteBrowseRequest& request);

// Shows the dialog modally; true when a path was chosen.
bool BrowseRemoteFolder(HMODULE resources, RemoteBrowseRequest& request);

} // namespace kveventu
