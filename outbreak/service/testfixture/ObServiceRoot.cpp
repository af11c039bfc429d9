#include "outbreak/service/testfixture/ObServiceRoot.h"
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include "KVGShMem.h"
#include "outbreak/ObDetectionRecord.h"
#include "outbreak/rules/ObRuleFile.h"
#include "winrt/libloader.h"
#include "winrt/resources.h"

namespace obfixture {

namespace fs = std::filesystem;

namespace {

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

const std::string kBin = TALVEX_BIN_DIR;

// The catalogue file as the profile calls find it: any case of its name.
fs::path CataloguePath(const fs::path& windows) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(windows, error))
        if (strcasecmp(entry.path().filename().c_str(), "Outbreak.ini") == 0)
            return entry.path();
    return windows / "Outbreak.ini";
}

void Write(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path, std::ios::binary | mode);
    out << text;
    if (!out.flush())
        throw std::runtime_error("WriteServiceRoot: cannot write " + path.string());
}

} // namespace

std::u16string ReactionLibrary() {
    return Wide(kBin + "/vhxobact.so");
}

obrules::RuleItem IdAttRule(const std::u16string& name, const std::u16string& data,
                            const std::vector<std::u16string>& actions, const std::u16string& stamp,
                            const std::u16string& actionLibrary) {
    obrules::RuleItem rule;
    rule.displayName = name;
    rule.fingerPrint = stamp;
    rule.reactionMode = 1;
    obrules::TriggerItem t;
    t.pluginName = u"Outbreak triggers";
    t.pluginPath = Wide(kBin + "/VHQObTrg.so");
    t.triggerName = u"IdAttCountInTime";
    const std::u16string f = u"Service_Trigger_IdAttCountInTime_";
    t.preInitFunction = f + u"PreInit";
    t.initFunction = f + u"Initialize";
    t.newDataFunction = f + u"NewData";
    t.checkFunction = f + u"IsTriggered";
    t.displayDataFunction = f + u"ShowYourData";
    t.uninitFunction = f + u"Uninitialize";
    t.resetDataFunction = f + u"ResetData";
    t.triggerData = data;
    rule.AddTrigger(t);
    for (const std::u16string& action : actions) {
        obrules::ActionItem a;
        a.pluginName = u"Outbreak reactions";
        a.pluginPath = actionLibrary;
        a.actionName = action;
        a.dataVerifyFunction = u"WizardF_Reaction_" + action + u"_DataVerify";
        a.actionFunction = u"Service_Reaction_" + action + u"_Do";
        a.preDoFunction = u"Service_Reaction_" + action + u"_PreDo";
        a.undoFunction = u"Service_Reaction_" + action + u"_Undo";
        a.type = 1;
        rule.AddAction(a);
    }
    return rule;
}

void WriteServiceRoot(const fs::path& winRoot, const fs::path& productDir,
                      const std::vector<const obrules::RuleItem*>& rules) {
    fs::create_directories(winRoot / "windows");
    fs::create_directories(productDir);
    const fs::path reactions = productDir / "Talvex.ini", triggers = productDir / "TalvexTriggers.ini";
    Write(CataloguePath(winRoot / "windows"),
          "\n[Products]\nProductsIndex=Talvex,Triggers\nProductTalvex=" + reactions.string() +
              "\nProductTriggers=" + triggers.string() + "\n",
          std::ios::app);
    Write(reactions, "[PlugIns]\nPlugIn1=" + kBin + "/vhxobact.so\n");
    Write(triggers, "[PlugIns]\nPlugIn1=" + kBin + "/VHQObTrg.so\n");
    for (const char* file : {"Outbreak", "OUTB0409.so", "OUTB0407.so", "RuleWiz"})
        fs::copy_file(fs::path(kBin) / file, productDir / file, fs::copy_options::overwrite_existing);
    // The about library, where the build has windows.
    if (fs::exists(fs::path(kBin) / "KVGComn.so"))
        fs::copy_file(fs::path(kBin) / "KVGComn.so", productDir / "KVGComn.so",
                      fs::copy_options::overwrite_existing);
    HMODULE wizard =
        LoadLibraryExW(Wide((productDir / "RuleWiz").string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (wizard == nullptr)
        throw std::runtime_error("WriteServiceRoot: RuleWiz does not load as a resource module");
    const std::u16string directory = Wide(productDir.string());
    bool ok = obrules::SaveRuleCount(directory, static_cast<int>(rules.size()), wizard);
    for (size_t i = 0; ok && i < rules.size(); ++i)
        ok = obrules::SaveRule(*rules[i], static_cast<int>(i), directory, wizard);
    FreeLibrary(wizard);
    if (!ok)
        throw std::runtime_error("WriteServiceRoot: cannot write the rule file in " + productDir.string());
}

Submitters::Submitters(int processes, int records,
                       const std::function<std::u16string(int process, int record)>& name)
    : processes_(processes) {
    if (::pipe(gate_) != 0)
        return;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate_[1]);
            char go = 0;
            // The parent's end closing is the start.
            while (::read(gate_[0], &go, 1) < 0 && errno == EINTR) {
            }
            // Only the transport's calls in the child: the parent's threads are not here.
            if (PP_Initialize() == 0)
                ::_exit(2);
            for (int r = 0; r < records; ++r) {
                std::string record = ObMakeDetectionRecord(name(p, r), 1000, u"", false, false);
                KVGHANDLE block = KVGMemAlloc(0, record.size());
                std::memcpy(KVGMemLock(block), record.data(), record.size());
                KVGMemUnlock(block);
                if (PP_SubmitNewData(block) != 0)
                    ::_exit(3);
            }
            PP_Uninitialize();
            ::_exit(0);
        }
        if (pid > 0)
            children_.push_back(pid);
    }
    ::close(gate_[0]);
    gate_[0] = -1;
}

Submitters::~Submitters() {
    Release();
    Wait();
}

void Submitters::Release() {
    if (gate_[1] >= 0) {
        ::close(gate_[1]);
        gate_[1] = -1;
    }
}

bool Submitters::Wait() {
    if (waited_)
        return false;
    waited_ = true;
    bool ok = static_cast<int>(children_.size()) == processes_;
    for (pid_t pid : children_) {
        int status = 0;
        ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

bool SubmitFromProcesses(int processes, int records,
                         const std::function<std::u16string(int process, int record)>& name) {
    Submitters group(processes, records, name);
    group.Release();
    return group.Wait();
}

pid_t RunningProgram(const fs::path& program) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        fs::path exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (!ignored && exe == program)
            return static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
    }
    return 0;
}

} // namespace obfixture
