#include "outbreak/service/ObTrayIcon.h"

namespace {
constexpr UINT kLeftButtonDown = 0x0201, kRightButtonDown = 0x0204;
constexpr size_t kTipLoadChars = 100;
} // namespace

ObTrayIcon::ObTrayIcon(ObShellPort* shell, const std::u16string& tip) : m_shell(shell) {
    m_record.tip = TipOf(tip);
}

ObTrayIcon::~ObTrayIcon() {
    if (m_shell != nullptr)
        m_shell->Delete(m_record);
}

bool ObTrayIcon::Add() {
    return m_shell != nullptr && m_shell->Add(m_record);
}

void ObTrayIcon::Check() {
    if (m_shell == nullptr)
        return;
    ObIconRecord probe = m_record;
    probe.flags = ObIconRecord::kMessage;
    if (!m_shell->Modify(probe))
        m_shell->Add(m_record);
}

std::u16string ObTrayIcon::TipOf(const std::u16string& text) {
    std::u16string tip = text.substr(0, kTipLoadChars);
    return tip.substr(0, ObIconRecord::kTipChars);
}

bool ObTrayIcon::OpensMenu(UINT mouseMessage) {
    return mouseMessage == kLeftButtonDown || mouseMessage == kRightButtonDown;
}
