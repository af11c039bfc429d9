// The configuration databases of the settings benches: documents with 60 items each, texts and
// numbers by turns, and a design whose form "Bench" declares those items' types.
#pragma once
#include "notesrt/notesrt.h"
#include "tools/nsffixture/fixture_writer.h"

#include <cstdio>
#include <string>

namespace benchdata {

inline constexpr int kSettingsItems = 60;

// Adds that many documents of the form to the existing database at path.
inline bool AddSettingsNotes(const char* path, int documents, const char* form) {
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(path, &db) != NOERROR) {
        return false;
    }
    bool made = true;
    for (int d = 0; d < documents && made; ++d) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(db, &note) != NOERROR) {
            made = false;
            break;
        }
        NSFItemSetText(note, "Form", form, MAXWORD);
        for (int i = 1; i < kSettingsItems; ++i) {
            std::string name = "Item" + std::to_string(i);
            if (i % 2) {
                std::string value = "value " + std::to_string(d) + "." + std::to_string(i);
                NSFItemSetText(note, name.c_str(), value.c_str(), MAXWORD);
            } else {
                double number = d + i / 4.0;
                NSFItemSetNumber(note, name.c_str(), &number);
            }
        }
        made = NSFNoteUpdate(note, 0) == NOERROR;
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return made;
}

// A new database at path (relative to the data directory) with that many VHXConfig documents.
inline bool MakeSettingsDatabase(const char* path, int documents) {
    return NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE) == NOERROR &&
           AddSettingsNotes(path, documents, "VHXConfig");
}

// The text of the configuration database's design fixture.
inline std::string ReadDesignFixture(const char* file) {
    std::string text;
    if (FILE* in = fopen(file, "rb")) {
        for (int c; (c = fgetc(in)) != EOF;) {
            text += static_cast<char>(c);
        }
        fclose(in);
    }
    return text;
}

// The configuration database's design at path with the form "Bench", whose fields declare the
// items' types.
inline bool MakeDesign(const std::string& designJson, const char* path) {
    std::string json = designJson;
    std::string fields;
    for (int i = 1; i < kSettingsItems; ++i) {
        fields += std::string(i > 1 ? "," : "") + "{\"name\": \"Item" + std::to_string(i) +
                  "\", \"type\": \"" + (i % 2 ? "text" : "number") + "\"}";
    }
    const size_t notes = json.find("\"notes\": [");
    if (notes == std::string::npos) {
        fprintf(stderr, "the design fixture has no notes\n");
        return false;
    }
    json.insert(notes + 10, "{\"class\": \"form\", \"items\": [{\"name\": \"$TITLE\", \"text\": \"Bench\"}, "
                            "{\"name\": \"$Body\", \"fields\": [" +
                                fields + "]}]},");
    nsffixture::Fixture fixture;
    std::string error;
    if (!nsffixture::ParseFixture(json, "", &fixture, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    fixture.databases.at(0).path = path;
    return nsffixture::WriteFixture(fixture, &error) == NOERROR;
}

} // namespace benchdata
