/*
 * Keeps the dialog's wording as one row per language and hands a row out by reference. The rows
 * are static, so such a reference stays good after the call, which the dialog and its grid widget
 * depend on. A row is found by the number of its ImLanguage value alone.
 */
#include "HaTexts.h"

namespace {

// The row order has to follow ImLanguage, and the fields are filled by position. The days start
// with Monday because the grid uses its row number as their index.
const HaTexts kTexts[] = {
    {"Office Hours",
     "Please enter the Office Hours:",
     "OK",
     "Cancel",
     {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
     "hours",
     "Error",
     "You must select your office hours. Otherwise cancel and disable the Out of office hours option.",
     "MS Sans Serif",
     8},
    {"Geschäftszeiten",
     "Geben Sie die Geschäftszeiten ein:",
     "OK",
     "Abbrechen",
     {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"},
     "Stunden",
     "Fehler",
     "Sie müssen Ihre Geschäftszeiten auswählen. Brechen Sie andernfalls ab, und deaktivieren Sie die Option "
     "'Abwesenheit'.",
     "MS Sans Serif",
     8},
    {"Horario de oficina",
     "Introduzca el horario de oficina:",
     "Aceptar",
     "Cancelar",
     {"Lunes", "Martes", "Miércoles", "Jueves", "Viernes", "Sábado", "Domingo"},
     "horas",
     "Error",
     "Debe seleccionar su horario de oficina. En caso contrario, cancele y deshabilite la opción de Horas "
     "Oficina.",
     "MS Sans Serif",
     8},
    {"Horaires de bureau",
     "Veuillez entrer les horaires de bureau :",
     "OK",
     "Annuler",
     {"Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"},
     "horaires",
     "Erreur",
     "Vous devez sélectionner vos horaires de bureau. Sinon, annulez et désactivez l'option En-dehors des "
     "horaires de bureau.",
     "MS Sans Serif",
     8},
    {"オフィスアワーの設定",
     "オフィスアワーを入力して下さい:",
     "OK",
     "キャンセル",
     {"月曜日", "火曜日", "水曜日", "木曜日", "金曜日", "土曜日", "日曜日"},
     "時間",
     "エラー",
     "勤務時間を入力するか[キャンセル]をクリックして勤務時間オプションを無効にして下さい。",
     "ＭＳ Ｐゴシック",
     9},
};

} // namespace

const HaTexts& HaText(ImLanguage language) {
    // German is 1 and so gets the second row. The index is not checked, so a new language needs
    // its row here.
    return kTexts[static_cast<int>(language)];
}
