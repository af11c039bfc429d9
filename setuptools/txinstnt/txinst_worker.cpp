/*
 * Carries out two stored commands one after the other and leaves a trail of status texts that
 * tells how far it got. RunCommands fetches and checks everything first, then hands each command
 * to RunOne, which writes the failure text itself, so its caller only has to stop. Registry,
 * processes and pauses are reached through WorkerServices, which lets the sequence run over
 * scripted ones too.
 */
#include "txinst_worker.h"

#include "winrt/formatmessage.h"

namespace txinst {

std::string ErrorText(const std::string& step, uint32_t code) {
    char message[256] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), message, sizeof message, nullptr);
    std::string text = "Error " + step;
    text += n > 0 ? ": " + std::string(message, n) : std::string(".");
    // Keeps the text to 255 characters, cutting off the end, so a long command line in the step
    // can push out the system's message.
    if (text.size() > 255)
        text.resize(255);
    return text;
}

namespace {

// True when the command ran and ended with 0; otherwise Status is Failed.
bool RunOne(WorkerServices& services, const std::string& command) {
    services.WriteStatus("Executing", command);
    RunResult result = services.Run(command);
    if (!result.created) {
        services.WriteStatus("Failed", ErrorText("creating process " + command, result.error));
        return false;
    }
    // Kept apart from a non-zero code, as an unknown result must not count as success.
    if (!result.exit) {
        services.WriteStatus("Failed", "Could not retrieve exit code");
        return false;
    }
    if (*result.exit != 0) {
        services.WriteStatus("Failed", ErrorText("exit code " + std::to_string(*result.exit), *result.exit));
        return false;
    }
    return true;
}

} // namespace

void RunCommands(WorkerServices& services) {
    services.WriteStatus("Running", "Remote service started");
    services.ReportRunning();
    std::optional<std::string> first = services.ReadCommand("Execute");
    // Both commands are read before either runs, so a missing second one also holds back the
    // first.
    std::optional<std::string> second = services.ReadCommand("Execute2");
    if (!first || !second)
        return;
    // The key is the only thing between a writer of the store and a command run as the service.
    if (std::string why = services.CommandsRefused(); !why.empty()) {
        services.WriteStatus("Failed", why);
        return;
    }
    if (!RunOne(services, *first))
        return;
    services.Sleep(2000);
    if (!RunOne(services, *second))
        return;
    services.Sleep(2000);
    services.WriteStatus("Complete", "");
}

} // namespace txinst
