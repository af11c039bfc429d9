// The string table: ids 9 to 18 per language.
#include "TriggerStrings.h"
#include "winrt/stringapiset.h"

namespace {

// Supplies the trigger texts by language and id and fills in their placeholders. TriggerString
// reduces the language to its primary part, looks up the UTF-8 text, falls back to English and
// returns it as UTF-16. FormatTriggerText then puts the arguments in by position. The table and
// its callers therefore depend on each other: a text's place in the array is its id minus 9, and
// its placeholders must follow the order in which the caller passes the values.
struct Language {
    WORD primary;
    const char* texts[10];
};

// The keys are primary language ids: 9 English, 7 German, 10 Spanish, 12 French and 17 Japanese.
// Id 11 is the third text of each block, with total, name and limit in that order in all five
// languages, so a translation must not swap them. Neighbouring literals without a comma form one
// text. A comma lost between two texts would shift the later ids and leave the last one null.
const Language kLanguages[] = {
    {9,
     {"%d viruses have been detected.  This exceeds your limit of %d.",
      "%d viruses have been detected.  This does not exceed your limit of %d.",
      "%d viruses named: \"%s\" have been detected.  This exceeds your limit of %d.",
      "No Viruses have caused an outbreak situation.",
      "%d identical items named: \"%s\" have been detected. This exceeds your limit of %d.",
      "No Items have caused an outbreak situation.",
      "%d identical item types named: \"%s\" have been detected. This exceeds your limit of %d.",
      "No Attachment types have caused an outbreak situation.",
      "%d identical attachment types of e-mail message body content type have been detected. This exceeds "
      "your "
      "limit of %d.",
      "%d identical items of e-mail message body content have been detected. This exceeds your limit of "
      "%d."}},
    {7,
     {"%d Viren sind entdeckt worden.  Dies überschreitet Ihr Limit von %d.",
      "%d Viren sind entdeckt worden.  Dies überschreitet Ihr Limit von %d nicht.",
      "%d Viren mit der Bezeichnung \"%s\" entdeckt.  Dies überschreitet Ihr Limit von %d.",
      "Keine Viren haben einen Ausbruch verursacht.",
      "%d identische Attachments mit den Bezeichnungen \"%s\" entdeckt. Dies überschreitet Ihr Limit von %d.",
      "Keine Elemente haben einen Ausbruch verursacht.",
      "%d identische Attachment-Arten mit den Bezeichnungen \"%s\" entdeckt. Dies überschreitet Ihr Limit "
      "von %d.",
      "Der Ausbruch wurde nicht von einer Attachment-Art verursacht.",
      "%d identische Attachment-Arten eines E-Mail-Lauftext-Inhaltstyps entdeckt. Dies überschreitet Ihr "
      "Limit von "
      "%d.",
      "%d identische Attachment-Arten eines E-Mail-Lauftext-Inhalts entdeckt Dies überschreitet Ihr Limit "
      "von %d."}},
    {10,
     {"Se han detectado %d virus. Esto excede el límite de %d.",
      "Se han detectado %d virus. Esto no excede el límite de %d.",
      "%d virus denominados: Se han detectado \"%s\". Esto excede el límite de %d.",
      "Ningún virus ha provocado una situación de epidemia.",
      "%d archivos adjuntos idénticos denominados: Se han detectado \"%s\". Esto excede el límite de %d.",
      "Ningún archivo adjunto ha provocado una situación de epidemia.",
      "%d tipos de archivos adjuntos idénticos denominados: Se han detectado \"%s\". Esto excede el límite "
      "de %d.",
      "Ningún tipo de archivo adjunto ha provocado una situación de epidemia.",
      "Se han detectado %d tipos de archivos adjuntos idénticos con tipo de contenido de cuerpo de mensaje "
      "de correo "
      "electrónico. Esto excede el límite de %d.",
      "Se han detectado %d archivos adjuntos idénticos con contenido de cuerpo de mensaje de correo "
      "electrónico. Esto "
      "excede el límite de %d."}},
    {12,
     {"%d virus ont été détectés. Votre limite de %d est excédée .",
      "%d virus ont été détectés. Votre limite de %d n'est pas excédée.",
      "%d virus nommés: \"%s\" ont été détectés. Votre limite de %d est excédée.",
      "Aucun virus n'est à l'origine de la situation d'attaque.",
      "%d documents joints identiques nommés: \"%s\" ont été détectés. Votre limite est excédée de %d.",
      "Aucun document joint n'est à l'origine de la situation d'attaque.",
      "%d types de documents joints identiques nommés: \"%s\" ont été détectés. Votre limite est excédée de "
      "%d.",
      "Aucun type de document joint n'est à l'origine de la situation d'attaque.",
      "%d types de document joint identique de type contenu de message e-mail ont été détectés. Votre limite "
      "est "
      "excédée de %d.",
      "%d documents joints identiques contenant le texte du message e-mail ont été détectés. Votre limite "
      "est "
      "excédée de %d."}},
    {17,
     {"%d ウイルスを検出しました。リミットの%dを超えました。",
      "%d ウイルスを検出しました。リミットの%dはまだ超えません。",
      "%d ウイルス名: \"%s\" を検出しました。リミットの%dを超えました。",
      "ウイルスは、突発事態を引き起こしませんでした。",
      "%d の同じ添付ファイル名: \"%s\" を検出しました。リミットの%dを超えました。",
      "添付ファイルは、突発事態を引き起こしませんでした。",
      "%d の同じ添付ファイル種類名: \"%s\" を検出しましたリミットの%dを超えました。",
      "添付ファイル種類は、突発事態を引き起こしませんでした。",
      "%d の電子メールメッセージの本文中に同じ添付ファイルの種類を検出しました。リミット%dを超えました。",
      "%d の電子メールメッセージの本文中に同じ添付ファイルを検出しました。リミット%dを超えました。"}},
};

std::u16string Wide(const char* text) {
    // The length -1 makes the count include the terminator: "abc" gives 4 units, and pop_back
    // leaves 3. If the conversion fails, the string starts with one unit and ends up empty.
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::u16string wide(units > 0 ? static_cast<size_t>(units) : 1, u'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), units);
    wide.pop_back();
    // The cut to 255 units applies to the text before its arguments go in, so a long name can
    // still make the final text longer.
    return wide.substr(0, 255);
}

const char* Lookup(WORD primary, int id) {
    // Guards the index below: id 9 reads texts[0] and id 18 reads texts[9].
    if (id < 9 || id > 18)
        return nullptr;
    for (const Language& l : kLanguages)
        if (l.primary == primary)
            return l.texts[id - 9];
    return nullptr;
}

} // namespace

std::u16string TriggerString(WORD language, int id) {
    // The low ten bits are the primary language, so 0x0407 and 0x0C07 both become 7 and get the
    // German texts.
    const char* text = Lookup(static_cast<WORD>(language & 0x3FF), id);
    // An unknown language or a missing text falls back to English. An id outside 9 to 18 fails
    // there too and gives an empty string, for which PutText creates no item.
    if (text == nullptr || *text == '\0')
        text = Lookup(9, id);
    return text != nullptr ? Wide(text) : std::u16string();
}

// Goes through the format once and never scans inserted text again, so a name that holds "%d"
// appears as it is. Any other '%', also one at the very end, is copied unchanged.
std::u16string FormatTriggerText(const std::u16string& format, const std::vector<TextArg>& args) {
    std::u16string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u'd' || format[i + 1] == u's')) {
            // A placeholder with no argument left disappears from the output, and surplus
            // arguments are ignored.
            if (next < args.size()) {
                const TextArg& a = args[next++];
                // The argument's own kind decides how it is written, not the letter after the '%'.
                if (a.isText) {
                    out += a.text;
                } else {
                    for (char c : std::to_string(a.number))
                        out.push_back(static_cast<char16_t>(c));
                }
            }
            // Steps over the letter, while the loop itself steps over the '%'.
            ++i;
            continue;
        }
        out.push_back(format[i]);
    }
    return out;
}
