// A field or parameter value: null, Long, Double, Date (an OLE date: days since 1899-12-30), text
// (UTF-8) or bytes.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dao {

using Bytes = std::vector<uint8_t>;

enum class ValueType { Null, Long, Double, Date, Text, Binary };

struct OleDate {
    double days = 0;
    bool operator==(const OleDate&) const = default;
};

class Value {
  public:
    Value() = default;
    Value(int32_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(OleDate v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v == nullptr ? "" : v)) {}
    Value(Bytes v) : v_(std::move(v)) {}

    ValueType Type() const { return static_cast<ValueType>(v_.index()); }
    bool IsNull() const { return v_.index() == 0; }

    // Conversions as the engine makes them; a value that cannot convert throws CDaoException 3464.
    int32_t AsLong() const;
    double AsDouble() const;
    std::string AsText() const;
    const Bytes& AsBytes() const; // binary values only

    bool operator==(const Value&) const = default;

  private:
    std::variant<std::monostate, int32_t, double, OleDate, std::string, Bytes> v_;
};

// The local time now as an OLE date (what Jet's Now() gives).
OleDate NowLocal();
// A date text as Jet's CDate reads it ("2026-12-26 10:00:00", "12/26/2026 10:00 PM", "26.12.2026");
// false when it is no date.
bool ParseDateText(const std::string& text, double& oleDate);

} // namespace dao
