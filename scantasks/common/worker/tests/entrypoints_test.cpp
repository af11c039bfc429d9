// The newer entry points the scanner tasks hand to every session: found by name in the runtime, and
// missing on an instance that stands in for an older release (notes.ini HideExtendedCalls).
#include <gtest/gtest.h>

#include "notesrt/attach.h"
#include "notesrt/init.h"
#include "notesrt/nsfnote.h"
#include "scantasks/common/worker/CVH_UT_NotesEntryPoints.h"
#include "testsupport/temp_instance.h"

namespace {

struct Case {
    const char* pszHide;
    bool bFound;
};

TEST(NotesEntryPoints, TheExtendedCallsAreBoundUnlessTheInstanceHidesThem) {
    for (const Case& c : {Case{"0", true}, Case{"1", false}, Case{"0", true}}) {
        SCOPED_TRACE(c.pszHide);
        testsupport::TempInstance instance({{"HideExtendedCalls", c.pszHide}});
        SCANWORKER_CONTEXT context;
        context.pfnOpenNote = reinterpret_cast<CVH_NS_OpenNoteFunction>(1);
        BindNotesEntryPoints(&context);
        EXPECT_EQ(context.pfnOpenNote, c.bFound ? &NSFNoteOpenExt : nullptr);
        EXPECT_EQ(context.pfnExtract, c.bFound ? &NSFNoteExtractWithCallback : nullptr);
    }
    NotesHideExtendedCalls(FALSE);
}

} // namespace
