// The text form of a document set and its two binary forms (fixed 8-bit records, counted UTF-16).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace docsetc {

struct Record {
    std::string document, item, value; // UTF-8
    uint32_t number = 0;
    uint16_t type = 0;
};

// "[number] name" starts a document; "item type value" adds an item (type: text, list, number, time or
// a number); '#' starts a comment line.  Throws std::runtime_error naming the line on bad input.
std::vector<Record> ParseSource(const std::string& text);
// Version 1: fixed records of 8-bit texts; version 3: counted UTF-16 texts.  Throws when a text does
// not fit the fixed form or there are more records than the header can count.
std::string Encode(const std::vector<Record>& records, uint16_t version);

} // namespace docsetc
