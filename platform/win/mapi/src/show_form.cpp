// The compose form: the program mailcompose on the saved message, or the message sent at once.
#include "winmapi/mapi.h"

#include "winrt/libloader.h"

#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace winmapi {
namespace {

std::string ProgramDirectory() {
    char path[4096] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::filesystem::path(std::string(path, n)).parent_path().string();
}

// The compose window is modal to the caller: this waits until it closes.
HRESULT RunCompose(const std::string& program, const std::string& messagePath) {
    std::vector<std::string> args{program, messagePath};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return MAPI_E_CALL_FAILED;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return MAPI_E_CALL_FAILED;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : MAPI_E_CALL_FAILED;
}

} // namespace

HRESULT Session::ShowForm(ULONG_PTR, const MsgStore&, const Folder&, ULONG token, ULONG flags, ULONG, ULONG,
                          ULONG, const std::string& messageClass) {
    if (token == 0 || token > forms_.size() || (flags & MAPI_NEW_MESSAGE) == 0)
        return MAPI_E_INVALID_PARAMETER;
    if (messageClass != "IPM.Note")
        return MAPI_E_INVALID_PARAMETER; // the only form this client has
    const std::string path = forms_[token - 1];
    if (formMode_ == FormMode::Send)
        return SubmitMessage(profile_, path);
    const std::string program =
        composeProgram_.empty() ? ProgramDirectory() + "/mailcompose" : composeProgram_;
    return RunCompose(program, path);
}

} // namespace winmapi
