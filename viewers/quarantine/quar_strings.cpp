// The English texts of QuarDesk.
#include "quarantine/quar_strings.h"
#include <map>

namespace quardesk {

std::string LoadQuarString(unsigned id) {
    static const std::map<unsigned, std::string> english = {
        {kIdsListQuery, "select [QNumber], [VirusName], [FileName] as [Attachment], [Action], [Location], "
                        "[Sender], [Owner] as [Recipient], [DateTimeStored]  from [Viruses]"},
        {kIdsFieldName, "Field Name"},
        {kIdsDetails, "Details"},
        {kIdsLogonFailed,
         "Failed to logon to your mail client to send the mail.\nThis option is unavailable"},
        {kIdsMailBody, "This mail message contains the quarantined document"},
        {kIdsActionHeading, "Action"},
        {kIdsInfected, "Infected"},
        {kIdsBlocked, "Blocked"},
        {kIdsAskDeleteItems, "\"Are you sure you wish to delete the item(s)?\""},
        {kIdsFilterInvalid, "Unable to set filter %s as it appears to be invalid"},
        {kIdsOpenFailed, "Unable to open the log database \"%s\""},
        {kIdsMailSubject, "Message from administrator - your document has been released from quarantine."},
        {kIdsDatabaseFiles, "Database files (*.mdb)"},
        {kIdsLabAddress, "Virus Lab <viruslab@talvex.example>"},
        {kIdsAskDeleteAll, "Are you sure you want to delete the complete database. This can not be undone."},
        {kIdsAskDeleteFiltered,
         "Are you sure you want to delete the filtered database. This can not be undone."},
        {kIdsNoFilter, "No filter is set, so no records were deleted."},
        {kIdsItemCount, "No. Items : %d"},
    };
    auto it = english.find(id);
    return it != english.end() ? it->second : std::string();
}

} // namespace quardesk
