/*
 * Holds the translated texts of the e-mail dialog and its warnings in two constant tables and
 * looks them up by language. The language's numeric value picks the row in both tables, so their
 * rows must keep the same order as the enumerators of ImLanguage. Layout texts are handed out as a
 * reference to a whole row, messages as a copy of one string chosen by id. Nothing is computed or
 * changed at run time.
 */
#include "MaTexts.h"

namespace {

// Each row fills MaDialogTexts by position, so a new field there needs a value at the same place
// in all five rows.
const MaDialogTexts kDialog[] = {
    {u"E-mail Details", u"E-mail address to notify:", u"Send via e-mail server:", u"Port:", u"OK", u"Cancel",
     u"MS Sans Serif", 8},
    {u"E-Mail-Details", u"Zu benachrichtigende E-Mail-Adresse:", u"Senden via E-Mail-Server:", u"Port:",
     u"OK", u"Abbrechen", u"MS Sans Serif", 8},
    {u"Detalles de correo electrónico", u"Dirección de correo electrónico para notificación:",
     u"Enviar a través del servidor de correo:", u"Puerto:", u"Aceptar", u"Cancelar", u"MS Sans Serif", 8},
    {u"Détails de l'e-mail", u"Adresses e-mail à notifier :", u"Envoyer via le serveur de messagerie :",
     u"Port :", u"OK", u"Annuler", u"MS Sans Serif", 8},
    {u"電子メール設定", u"通知する電子メールアドレス:", u"送信先メールサーバ:", u"ポート:", u"OK",
     u"キャンセル", u"ＭＳ Ｐゴシック", 9},
};

// Strings 107 to 113 of each language.
const char16_t* const kStrings[][7] = {
    {u"E-mail Address", u"You must enter a valid SMTP e-mail address.", u"E-mail Server",
     u"You must enter an e-mail server name.", u"Port",
     u"You must enter the port number of your e-mail server.",
     u"The number entered is not a valid port number. Required range is 0 to 65535."},
    {u"E-Mail-Adresse", u"Sie müssen eine gültige SMTP-Mailadresse eingeben.", u"E-Mail-Server",
     u"Sie müssen einen E-Mail-Servernamen eingeben.", u"Port",
     u"Sie müssen die Port-Nummer Ihres E-Mail-Servers eingeben.",
     u"Die eingegebene Nummer ist keine gültige Port-Nummer."},
    {u"Dirección de correo electrónico", u"Debe introducir una dirección de correo electrónico SMTP válida.",
     u"Servidor de correo electrónico", u"Debe introducir un nombre de servidor de correo electrónico.",
     u"Puerto", u"Debe introducir el número de puerto del servidor de correo electrónico.",
     u"El número indicado no es un número de puerto válido. El intervalo requerido está comprendido entre 0 "
     u"y "
     u"65535."},
    {u"Adresse e-mail", u"Vous devez entrer une adresse e-mail SMTP valide.", u"Serveur de messagerie",
     u"Vous devez entrer le nom du serveur de messagerie.", u"Port",
     u"Vous devez entrer le numéro de port de votre serveur de messagerie.",
     u"Le numéro que vous avez entré n'est pas un numéro de port valide. Veuillez entrer une valeur entre 0 "
     u"et "
     u"65535."},
    {u"電子メールアドレス", u"正しいSMTPメールアドレスを入力して下さい。", u"電子メールサーバ",
     u"メールサーバ名を入力して下さい。", u"ポート", u"メールサーバのポート番号を入力して下さい。",
     u"入力したポート番号は正しいポート番号ではありません。"},
};

} // namespace

// The reference points into a static table and stays valid for the whole run. The language is used
// as an index without a range check, so it must be one of the five enumerators.
const MaDialogTexts& MaDialogText(ImLanguage language) {
    return kDialog[static_cast<int>(language)];
}

std::u16string MaString(int id, ImLanguage language) {
    // Ids 105 and 106 give the same text in every language and therefore have no column in the
    // table.
    if (id == 105)
        return u"@";
    if (id == 106)
        return u".";
    // Id 107 is column 0, so 111 is column 4 and 113 the last, column 6. An id outside the range
    // gives an empty string instead of reading past the row.
    if (id >= 107 && id <= 113)
        return kStrings[static_cast<int>(language)][id - 107];
    return {};
}
