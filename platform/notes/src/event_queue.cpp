// Event queues: one file per queue under the runtime directory, one escaped line per submitted entry,
// appended under an exclusive lock so that the entries of several processes never mix.
#include "notesrt/event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "instance.h"
#include "notesrt/nstatus.h"
#include "pltext/fields.h"

namespace {

// Collects event entries in memory and appends them to per-queue text files, from which they can
// be counted and read back. An entry is allocated, filled, submitted and freed in that order;
// submitting leaves it in the table, so it must still be freed. The table's mutex covers the
// entries in memory, while a file lock orders the appends. Counting and reading load the whole
// file each time and do not touch the table.
struct Entry {
    std::string queue;
    bool filled = false;
    WORD type = 0;
    std::string name;
    std::string text;
};

// The entries this process allocated and has not freed.
struct EntryTable {
    std::mutex lock;
    std::map<DHANDLE, Entry> entries;
    DHANDLE next = 1;
};

EntryTable& Table() {
    // Never destroyed: other threads and hook callbacks may use it until the process ends.
    static EntryTable& table = *new EntryTable;
    return table;
}

// The name becomes a file name in QueueFile, hence no separators, dots or control characters. The
// cast keeps bytes from 0x80 up from comparing as negative and being refused as control
// characters.
bool ValidQueueName(const char* name) {
    if (!name || !*name || std::strlen(name) > EVENT_QUEUE_NAME_MAX)
        return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == '.' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

std::string QueueFile(const std::string& queue) {
    std::string dir = notesrt::RuntimeDirectory();
    if (dir.empty())
        return {};
    dir += "/events";
    notesrt::MakeInstanceDirectory(dir);
    // Lowering A to Z makes "Alerts" and "ALERTS" the same queue and file. An empty result means
    // there is no runtime directory, which callers must check.
    std::string lower;
    for (char c : queue)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return dir + "/" + lower + ".log";
}

// Fields are separated by tabs and the line ends the record, so both are escaped.
using pltext::EscapeField;
using pltext::UnescapeField;

void CopyCut(const std::string& text, char* buffer, WORD size) {
    if (!buffer || size == 0)
        return;
    // One byte is kept for the terminator: with size 4, "abc" fits whole and "abcd" is cut to
    // "abc". A null buffer or size 0 writes nothing, so a reader may leave out a field it does not
    // want.
    size_t n = text.size() < size ? text.size() : size - 1u;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

bool ReadLines(const char* queueName, std::vector<std::string>* lines) {
    if (!ValidQueueName(queueName))
        return false;
    std::string path = QueueFile(queueName);
    if (path.empty())
        return false;
    // A file that does not exist yet yields no lines but still counts as success, so a queue
    // without submissions reads as empty.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines->push_back(line);
    return true;
}

} // namespace

STATUS EventEntryAlloc(const char* queueName, DHANDLE* retEntry) {
    if (!retEntry || !ValidQueueName(queueName))
        return ERR_BAD_PARAM;
    if (!notesrt::IsInitialised())
        return ERR_NOINIT;
    EntryTable& table = Table();
    std::lock_guard guard(table.lock);
    DHANDLE handle = table.next++;
    // Indexing creates the entry, with filled still false until text is put in.
    table.entries[handle].queue = queueName;
    *retEntry = handle;
    return NOERROR;
}

STATUS EventEntryPutText(DHANDLE entry, WORD type, const char* name, const char* format, ...) {
    if (!format)
        return ERR_BAD_PARAM;
    char text[EVENT_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    // Text beyond EVENT_TEXT_MAX bytes is cut off here. The formatting needs no shared state and
    // so happens before the lock is taken.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    EntryTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.entries.find(entry);
    if (it == table.entries.end())
        return ERR_BAD_HANDLE;
    // A further call replaces type, name and text; nothing is added to the earlier content.
    it->second.filled = true;
    it->second.type = type;
    it->second.name = name ? name : "";
    it->second.text = text;
    return NOERROR;
}

STATUS EventEntrySubmit(DHANDLE entry) {
    std::string line;
    std::string queue;
    {
        EntryTable& table = Table();
        std::lock_guard guard(table.lock);
        auto it = table.entries.find(entry);
        if (it == table.entries.end())
            return ERR_BAD_HANDLE;
        if (!it->second.filled)
            return ERR_BAD_PARAM;
        queue = it->second.queue;
        // The line is built as a copy under the lock, so the file work below holds up no other
        // thread's entries. Type 2 with name "ab" and text "cd" becomes 2, tab, ab, tab, cd and a
        // newline.
        line = std::to_string(it->second.type) + "\t" + EscapeField(it->second.name) + "\t" +
               EscapeField(it->second.text) + "\n";
    }
    std::string path = QueueFile(queue);
    if (path.empty())
        return ERR_NOINIT;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0)
        return ERR_NOT_FOUND_FILE;
    flock(fd, LOCK_EX);
    // The whole line goes out in one write, and a short count is reported as failure.
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    flock(fd, LOCK_UN);
    close(fd);
    return written ? NOERROR : ERR_MEMORY;
}

STATUS EventEntryFree(DHANDLE entry) {
    EntryTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.entries.erase(entry) ? NOERROR : ERR_BAD_HANDLE;
}

DWORD EventQueueCount(const char* queueName) {
    // An invalid name or a missing runtime directory counts as 0, just like an empty queue.
    std::vector<std::string> lines;
    return ReadLines(queueName, &lines) ? static_cast<DWORD>(lines.size()) : 0;
}

STATUS EventQueueRead(const char* queueName, DWORD index, WORD* retType, char* retName, WORD nameSize,
                      char* retText, WORD textSize) {
    std::vector<std::string> lines;
    if (!ReadLines(queueName, &lines))
        return ERR_BAD_PARAM;
    // The index counts from 0 in file order, oldest entry first.
    if (index >= lines.size())
        return ERR_NOT_FOUND;
    const std::string& line = lines[index];
    size_t first = line.find('\t');
    // Escaped fields hold no bare tab, so the first two tabs mark the borders. In the line for 2,
    // "ab" and "cd" they are at 1 and 4: the name is the 2 characters from 2, and the text starts
    // at 5. A line with fewer tabs gives ERR_NOT_FOUND.
    size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos)
        return ERR_NOT_FOUND;
    if (retType)
        *retType = static_cast<WORD>(std::strtoul(line.substr(0, first).c_str(), nullptr, 10));
    // Unescaping must follow the split, or a tab restored inside the name would pass for a
    // separator.
    CopyCut(UnescapeField(line.substr(first + 1, second - first - 1)), retName, nameSize);
    CopyCut(UnescapeField(line.substr(second + 1)), retText, textSize);
    return NOERROR;
}
