// Status lines of an add-in task: kept per process, each as one file in the runtime directory so that
// the server's "show tasks" can list them; a file is replaced whole on every change.
#include "notesrt/addin.h"

#include "notesrt/serverlink.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using notesrt::serverlink::StatusLineRecord;

void CopyTerminated(char* dest, size_t size, const std::string& lmbcs) {
    size_t n = notesrt::serverlink::LmbcsPrefixLength(lmbcs, size - 1);
    std::memcpy(dest, lmbcs.data(), n);
    dest[n] = '\0';
}

// The task name a program has without being told one: "nTalvexConfig" -> "TalvexConfig".
std::string ProgramTaskName() {
    std::string name = program_invocation_short_name;
    if (name.size() > 1 && name[0] == 'n' && name[1] >= 'A' && name[1] <= 'Z')
        name.erase(0, 1);
    return name;
}

class StatusLines {
  public:
    static StatusLines& Instance() {
        // Never destroyed, so that a thread still at work while the process exits finds it; the
        // files of the lines go at exit all the same.
        static StatusLines& lines = *[] {
            auto* created = new StatusLines;
            std::atexit([] { Instance().EndOfProcess(); });
            return created;
        }();
        return lines;
    }

    MEMHANDLE Create(const char* taskName) {
        std::lock_guard lock(mutex_);
        return CreateLocked(taskName != nullptr ? taskName : "");
    }

    void Delete(MEMHANDLE id) {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(id);
        if (it == lines_.end())
            return;
        if (!it->second.file.empty())
            ::unlink(it->second.file.c_str());
        lines_.erase(it);
        if (default_ == id)
            default_ = NULLHANDLE;
    }

    void SetText(MEMHANDLE id, const char* text) {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(id);
        if (it == lines_.end())
            return;
        it->second.text = text != nullptr ? text : "";
        Write(id, it->second);
    }

    void SetDefault(MEMHANDLE id) {
        std::lock_guard lock(mutex_);
        if (id == NULLHANDLE || lines_.count(id) != 0)
            default_ = id;
    }

    MEMHANDLE Default() {
        std::lock_guard lock(mutex_);
        if (default_ == NULLHANDLE)
            default_ = CreateLocked(ProgramTaskName());
        return default_;
    }

    // A task that ends without deleting its lines leaves nothing behind on a normal exit; a line
    // set after that stays in this process.
    void EndOfProcess() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        for (auto& [id, line] : lines_) {
            if (line.owner == ::getpid() && !line.file.empty())
                ::unlink(line.file.c_str());
            line.file.clear();
        }
    }

  private:
    struct Line {
        std::string taskName; // LMBCS
        std::string text;     // LMBCS
        uint64_t created = 0;
        pid_t owner = 0;
        std::string file; // empty until written
    };

    MEMHANDLE CreateLocked(const std::string& taskName) {
        MEMHANDLE id = nextId_++;
        Line line;
        line.taskName = taskName;
        line.created = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        line.owner = ::getpid();
        auto& stored = lines_[id] = std::move(line);
        Write(id, stored);
        return id;
    }

    // Written to a temporary file and renamed, so a reader sees the old record or the new one.
    void Write(MEMHANDLE id, Line& line) {
        DWORD pid = static_cast<DWORD>(::getpid());
        std::string file = notesrt::serverlink::StatusLineFile(pid, id);
        if (file.empty() || ended_)
            return; // no instance (or the process ends): the line lives in this process only
        ::mkdir(file.substr(0, file.rfind('/')).c_str(), 0755);
        StatusLineRecord record{};
        record.magic = notesrt::serverlink::kStatusLineMagic;
        record.processId = pid;
        record.processStart = notesrt::serverlink::ProcessStartTime(pid);
        record.created = line.created;
        record.lineId = id;
        CopyTerminated(record.taskName, sizeof record.taskName, line.taskName);
        CopyTerminated(record.text, sizeof record.text, line.text);

        std::string temp = file + ".tmp";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        bool ok = ::write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
        ::close(fd);
        if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
            ::unlink(temp.c_str());
            return;
        }
        line.file = file;
    }

    std::mutex mutex_;
    std::map<MEMHANDLE, Line> lines_;
    MEMHANDLE nextId_ = 1;
    MEMHANDLE default_ = NULLHANDLE;
    bool ended_ = false;
};

} // namespace

MEMHANDLE AddInCreateStatusLine(const char* taskName) {
    return StatusLines::Instance().Create(taskName);
}

void AddInDeleteStatusLine(MEMHANDLE statusLine) {
    StatusLines::Instance().Delete(statusLine);
}

void AddInSetStatusLine(MEMHANDLE statusLine, const char* text) {
    StatusLines::Instance().SetText(statusLine, text);
}

void AddInSetDefaultStatusLine(MEMHANDLE statusLine) {
    StatusLines::Instance().SetDefault(statusLine);
}

void AddInSetStatusText(const char* text) {
    StatusLines& lines = StatusLines::Instance();
    lines.SetText(lines.Default(), text);
}

void AddInQueryDefaults(DHANDLE* retModule, MEMHANDLE* retDefaultStatusLine) {
    if (retModule != nullptr)
        *retModule = NULLHANDLE;
    if (retDefaultStatusLine != nullptr)
        *retDefaultStatusLine = StatusLines::Instance().Default();
}
