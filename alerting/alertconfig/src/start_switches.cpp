// The switch matrix of a start, read through the utility library's command-line functions.
#include "start_switches.h"
#include "registry_text.h"
#include "recipient_text.h"

namespace alvcnfg {
namespace {

// Turns the command line into a StartPlan through the utility library's parser, with Line carrying
// the parser handle to each lookup. The transfer switches are read first, because their presence
// decides whether SERVER, EDITMESSAGES and FLUSHSETTINGS have an effect.
struct Line {
    const UtilityCalls& utility;
    void* handle;
    bool Has(const char16_t* name) const { return utility.UTIL_CmdLineFindSwitch(handle, W(name)) != 0; }
    // Present (value possibly empty) or not.
    bool Value(const char16_t* name, std::u16string& value) const {
        WCHAR buffer[260] = {0};
        if (!utility.UTIL_CmdLineGetOptionValue(handle, W(name), buffer, 260))
            return false;
        value = reinterpret_cast<const char16_t*>(buffer);
        return true;
    }
};

} // namespace

StartPlan PlanStart(const UtilityCalls& utility, const std::u16string& commandLine,
                    const std::u16string& localName) {
    StartPlan plan;
    plan.target = localName;
    void* handle = utility.UTIL_CmdLineInit(W(commandLine.c_str()));
    if (!handle)
        return plan;
    Line line{utility, handle};
    plan.argumentsAccepted = true;
    bool in = line.Value(u"REGIN", plan.regIn);
    bool out = line.Value(u"REGOUT", plan.regOut);
    // A transfer switch without a key refuses the start, but reading goes on so that the handle
    // still reaches UTIL_CmdLineTerm.
    if ((in && plan.regIn.empty()) || (out && plan.regOut.empty()))
        plan.argumentsAccepted = false;
    bool transfer = in || out;
    plan.regInUser = line.Has(u"IUSER");
    plan.regOutUser = line.Has(u"OUSER");
    plan.flushSettings = transfer && line.Has(u"FLUSHSETTINGS");
    std::u16string server;
    // The target stays the local computer unless SERVER has a value and no transfer is asked.
    // SERVER naming this computer in another case, PC1 for pc1, sets the target but leaves remote
    // false.
    if (!transfer && line.Value(u"SERVER", server) && !server.empty()) {
        plan.target = server;
        plan.remote = !EqualsIgnoringCase(server, localName);
    }
    plan.editMessage = line.Has(u"EDITMESSAGE");
    plan.editMessages = !transfer && line.Has(u"EDITMESSAGES");
    utility.UTIL_CmdLineTerm(handle);
    return plan;
}

} // namespace alvcnfg
