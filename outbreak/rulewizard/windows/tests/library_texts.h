// The English library's texts in the recording texts of a test, so that pages and messages show
// what the program shows while message boxes stay recorded.
#pragma once
#include "../../tests/fake_texts.h"
#include "ui/resource_windows.h"

inline void TakeLibraryTexts(FakeTexts& texts, HMODULE language) {
    for (unsigned id = 100; id < 400; ++id) {
        QString text = talvexui::LoadText(language, id);
        if (!text.isEmpty())
            texts.texts[id] = text.toStdU16String();
    }
}
