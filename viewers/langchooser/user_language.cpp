// Locale names to language ids.
#include "viewers/langchooser/user_language.h"
#include <cstdlib>
#include <cstring>
#include <string>

namespace langchooser {

uint16_t UserUiLanguage() {
    const char* locale = nullptr;
    // The first variable that is set and not empty decides, even if its value names no known
    // language: LC_ALL=C gives English although LANG is de_DE.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr) {
        return 0x0409;
    }
    // Drops the codeset and modifier: "de_DE.UTF-8" becomes "de_DE". Without either mark the whole
    // name is kept.
    const std::string tag(locale, std::strcspn(locale, ".@"));
    static const struct {
        const char* tag;
        uint16_t id;
    } exact[] = {{"en_US", 0x0409}, {"en_GB", 0x0809}, {"de_DE", 0x0407}, {"de_AT", 0x0C07},
                 {"de_CH", 0x0807}, {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C}, {"fr_BE", 0x080C},
                 {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"ja_JP", 0x0411}};
    for (const auto& e : exact) {
        if (tag == e.tag) {
            return e.id;
        }
    }
    static const struct {
        const char* language;
        uint16_t id;
    } primary[] = {{"en", 0x0409}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"ja", 0x0411}};
    // Only reached when the region is not listed: "es_AR" becomes "es" and gives 0x0C0A. A name
    // without an underscore is taken whole.
    const std::string language = tag.substr(0, tag.find('_'));
    for (const auto& p : primary) {
        if (language == p.language) {
            return p.id;
        }
    }
    return 0x0409;
}

} // namespace langchooser
