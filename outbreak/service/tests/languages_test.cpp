// The German library against the English one: every text the service logs, shows or sends has a
// German text with the same inserts, so that a German service writes no empty log rows.
#include <gtest/gtest.h>
#include <string>
#include "outbreak/service/ObMessages.h"
#include "outbreak/service/ObProductManager.h"
#include "testsupport/wide_text.h"
#include "winrt/resources.h"

namespace {

size_t Inserts(const std::u16string& text) {
    size_t n = 0;
    for (size_t at = text.find(u"%s"); at != std::u16string::npos; at = text.find(u"%s", at + 2))
        ++n;
    return n;
}

TEST(ObLanguagesTest, EveryEnglishTextHasAGermanOneWithTheSameInserts) {
    auto load = [](const char* file) {
        return LoadLibraryExW(testsupport::Wide(std::string(TALVEX_BIN_DIR) + "/" + file).c_str(), nullptr,
                              LOAD_LIBRARY_AS_DATAFILE);
    };
    HMODULE english = load("OUTB0409.so"), german = load("OUTB0407.so");
    ASSERT_NE(english, nullptr);
    ASSERT_NE(german, nullptr);
    int texts = 0;
    for (int id = 952; id <= ObProductManager::kReloadedMessage; ++id) {
        const std::u16string en = ObMessageText(english, id), de = ObMessageText(german, id);
        if (en.empty())
            continue;
        ++texts;
        EXPECT_FALSE(de.empty()) << id << " " << testsupport::Ascii(en.c_str());
        EXPECT_EQ(Inserts(de), Inserts(en)) << id;
    }
    EXPECT_GT(texts, 60);
    EXPECT_EQ(ObMessageText(german, 987, {u"T", u"A"}), u"Die Aktion T der Regel A wurde ausgeführt.");
    FreeLibrary(german);
    FreeLibrary(english);
}

} // namespace
