// What the e-mail details dialog starts from and accepts: the old link text split into address,
// server and port, and the checks of OK in their order.
#pragma once
#include <string>

struct MaMailFields {
    std::u16string address;
    std::u16string server;
    std::u16string port;
};

// The fields the dialog opens with; the address loses its last character, the blank that the
// link text puts before the parenthesis.
MaMailFields MaFieldsFromOldText(const std::u16string& oldText);

// 0 when the fields pass, else the string id of the first failed check's text; caption gets its
// caption's id.
int MaCheckFields(const MaMailFields& fields, int* caption);

// "address (server:port)" with the port as a number.
std::u16string MaLinkText(const MaMailFields& fields);
