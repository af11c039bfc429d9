// The on-access page's decision whether to replace the existing all-servers configuration.
#include "COnAccessPageLogic.h"

#include "notesrt/nsfdb.h"
#include "update/CWExistingConfiguration.h"

#include <mutex>

int COnAccessPageLogic::OnWizardNext() {
    {
        std::lock_guard lock(m_rSettings.m_lock);
        m_rSettings.m_nOnAccessLevel = m_nLevel;
        m_rSettings.m_nOnAccessCreatedFor = m_nCreatedFor;
    }
    if (m_nCreatedFor != 1) {
        // A Yes given while "all servers" was chosen must not delete anything for a configuration
        // of this server alone.
        m_rInstallation.SetReplaceExisting(false);
        m_rInstallation.SetExistingOnAccessNoteId(0);
        return 0;
    }
    DBHANDLE hDb = NULLHANDLE;
    if (NSFDbOpen(m_rInstallation.GetConfigDatabasePath(0).c_str(), &hDb) != NOERROR)
        return 0;
    NOTEID id = 0;
    int kind = CW_FindExistingOnAccessConfiguration(hDb, &id, nullptr);
    NSFDbClose(hDb);
    if (kind != CW_EXISTING_NONE) {
        m_rInstallation.SetExistingOnAccessNoteId(id);
        m_rInstallation.SetReplaceExisting(m_ask && m_ask());
    }
    return 0;
}
