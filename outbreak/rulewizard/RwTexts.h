// The wizard's numbered texts and its message boxes, from its language library; tests give their own.
#pragma once
#include <string>
#include <vector>
#include "winrt/libloader.h"

namespace rulewiz {

class RwTexts {
  public:
    virtual ~RwTexts() = default;
    // Text `id`; empty when the library has none.
    virtual std::u16string Text(unsigned id) const = 0;
    // Shows text `id` with its "%s" filled from `inserts` in a box of that type; the button pressed.
    virtual int Message(unsigned id, const std::vector<std::u16string>& inserts, unsigned type) = 0;
    // Shows a text that is no numbered one (a catalogue's warning prompt).
    virtual int ShowText(const std::u16string& text, unsigned type) = 0;
    // Text `id` with its inserts.
    std::u16string Format(unsigned id, const std::vector<std::u16string>& inserts) const;
};

// The texts of a loaded language library; message boxes are titled with the program's name (103).
class RwModuleTexts : public RwTexts {
  public:
    explicit RwModuleTexts(HMODULE library) : m_library(library) {}
    std::u16string Text(unsigned id) const override;
    int Message(unsigned id, const std::vector<std::u16string>& inserts, unsigned type) override;
    int ShowText(const std::u16string& text, unsigned type) override;

  private:
    HMODULE m_library;
};

} // namespace rulewiz
