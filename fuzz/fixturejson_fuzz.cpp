// Fuzzes the fixture reader: any bytes either parse into a fixture whose paths stay inside their base,
// or fail with a message; a parsed JSON value parses again after nothing but white space is added.
#include "tools/nsffixture/fixture_model.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    nsffixture::JsonValue value;
    std::string error;
    bool parsed = nsffixture::ParseJson(text, &value, &error);
    if (!parsed && error.empty()) {
        std::abort(); // a refusal always says why
    }
    if (parsed && !nsffixture::ParseJson(" " + std::string(text) + "\n", &value, &error)) {
        std::abort();
    }
    nsffixture::Fixture fixture;
    if (nsffixture::ParseFixture(text, "", &fixture, &error)) {
        for (const nsffixture::DatabaseSpec& db : fixture.databases) {
            if (!nsffixture::IsContainedPath(db.path)) {
                std::abort();
            }
            for (const nsffixture::NoteSpec& note : db.notes) {
                for (const nsffixture::ItemSpec& item : note.items) {
                    if (item.kind == nsffixture::ItemKind::Attachment &&
                        !nsffixture::IsContainedPath(item.file)) {
                        std::abort();
                    }
                }
            }
        }
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
