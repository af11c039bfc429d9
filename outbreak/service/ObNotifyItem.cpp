/*
 * Loads a notification module and calls its function through a guard that reports faults, handing
 * over a record kept in the context.
 */
#include "outbreak/service/ObNotifyItem.h"

ObNotifyItem::ObNotifyItem(WORD language) : m_guard(ObFaultGuard()) {
    m_context.magic = OB_CONTEXT_MAGIC;
    m_context.language = language;
    m_context.host = nullptr;
    m_context.timeStep = OB_TIME_STEP_SECONDS;
    // The context points at this object's own record, so a copied object would refer to the wrong
    // one.
    m_context.result = reinterpret_cast<ULONG_PTR*>(&m_record);
}

bool ObNotifyItem::Bind(const std::u16string& path, const ObNotifyNames& names) {
    return m_library.Load(path) && ObBindNotify(m_library, names, m_fn);
}

bool ObNotifyItem::Send(const std::u16string& title, const std::u16string& text,
                        const std::u16string& ruleName, DWORD code, const std::u16string& notifyData,
                        DWORD& result) {
    result = 0;
    if (m_fn.notify == nullptr)
        return false;
    // The record points into the caller's texts and is valid only during the call.
    m_record = {title.c_str(), text.c_str(), ruleName.c_str(), code};
    m_context.magic = OB_CONTEXT_MAGIC;
    bool ok = m_guard(
        "NotifyFunction", [&] { return m_fn.notify(&m_context, notifyData.c_str()); }, result);
    // Drops the pointers before the caller's strings can go away.
    m_record = {};
    return ok;
}
