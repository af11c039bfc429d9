// Test harness of the engine library: loads txscan32.so, serves its I/O requests over a memory
// buffer or a file, and records every message it sends.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "testsupport/test_objects.h"
#include "txscan32.h"

namespace enginetest {

using testsupport::TestFile;
// Marker texts that tests place inside the objects they scan. As inline variables they are one
// object for all the test files, and they are initialised before a constant that a test file
// defines after including this header, so such a constant may be built from them.
inline const std::string kCleanable = testsupport::CleanableVirus();
inline const std::string kPlain = testsupport::PlainVirus();
inline const std::string kArchived = "TALVEX-TEST-ARCHIVED-5520";
inline const std::string kDamaged = "TALVEX-TEST-DAMAGED-3390";
inline const std::string kSuspicious = "TALVEX-TEST-SUSPICIOUS-1180";
inline const std::string kJoke = "TALVEX-TEST-JOKE-2261";
inline const std::string kMacro = "TALVEX-TEST-MACRO-6642";
inline const std::string kSlow = "TALVEX-TEST-SLOW-9905";
inline const std::string kExtraAlpha = "TALVEX-TEST-EXTRA-ALPHA-1001";

// TALVEX_BIN_DIR has to be defined by the build as a string; this header gives it no default.
inline std::string ShippedEngineDir() {
    return std::string(TALVEX_BIN_DIR) + "/engine";
}

// Resolves the engine's four entry points at run time. A failure leaves null pointers and raises
// nothing, so a test must check Loaded() before it calls through them.
class EngineLib {
  public:
    EngineLib() {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a scan;
        // RTLD_LOCAL keeps the engine's symbols from being used by libraries loaded later.
        m_lib = dlopen((ShippedEngineDir() + "/txscan32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_lib == nullptr)
            return;
        init = reinterpret_cast<AV_INITIALISE_FN>(dlsym(m_lib, "_AVInitialise"));
        scan = reinterpret_cast<AV_SCANOBJECT_FN>(dlsym(m_lib, "_AVScanObject"));
        close = reinterpret_cast<AV_CLOSE_FN>(dlsym(m_lib, "_AVClose"));
        extensions = reinterpret_cast<AV_EXTENSIONLIST_FN>(dlsym(m_lib, "RetrieveSingleExtensionList"));
    }
    // The function pointers must not be used after this. OpenEngine keeps a reference and calls
    // close from its own destructor, so this object has to outlive it.
    ~EngineLib() {
        if (m_lib != nullptr)
            dlclose(m_lib);
    }
    // A library that did not load and one that lacks a single entry point both give false.
    bool Loaded() const { return init && scan && close && extensions; }

    AV_INITIALISE_FN init = nullptr;
    AV_SCANOBJECT_FN scan = nullptr;
    AV_CLOSE_FN close = nullptr;
    AV_EXTENSIONLIST_FN extensions = nullptr;

  private:
    void* m_lib = nullptr;
};

// Builds the counted parameter block that the init and scan calls take. The block points into this
// object, which must therefore live until the call returns.
class Params {
  public:
    Params& Add(uint16_t id, uint32_t length = 0, uintptr_t value = 0) {
        m_entries.push_back(AV_PARAM{AV_PARAM_SIZE, id, length, value});
        // The header is made anew after each entry because push_back may move the array, which
        // would leave the old pointer dangling.
        m_header =
            AV_PARAMETERS{AV_PARAMETERS_SIZE, static_cast<uint16_t>(m_entries.size()), m_entries.data()};
        return *this;
    }
    AV_PARAMETERS* Get() { return &m_header; }

  private:
    std::vector<AV_PARAM> m_entries;
    AV_PARAMETERS m_header{AV_PARAMETERS_SIZE, 0, nullptr};
};

struct Event {
    uint16_t message;
    std::string text; // the name of 1041, 1045, 1047, 1048
    uint16_t type = 0, variant = 0;
    // For messages that carry a pointer this is the raw pointer, kept only as a number; whatever
    // is needed of its target is copied into the other fields during the callback.
    uintptr_t value = 0; // reason of 1044 / 1046, size of 1042, pass of 1036
};

// The object of one scan with its storage, the answers to the engine's questions and the messages.
class ScanObject {
  public:
    explicit ScanObject(std::string data, std::string fullName = "C:\\scan\\dummy.com")
        : m_data(std::move(data)), m_fullName(std::move(fullName)) {}
    // The same object on disk: reads and writes go to the file.
    void UseFile(const std::string& path) {
        // Only the path is set and m_direct stays false, so requests still go through Data and
        // Store, now backed by the file, and repairs can be written.
        m_path = path;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << m_data;
    }
    // An object that is a file already (of any size): served straight from it, never held in memory.
    static ScanObject OfFile(const std::string& path, std::string fullName) {
        ScanObject object("", std::move(fullName));
        object.m_path = path;
        // Sends the requests to DirectIo, which opens for reading only and refuses writes.
        object.m_direct = true;
        return object;
    }
    // Gives the current content, so after a scan it shows what a repair has written.
    std::string Data() const {
        if (m_path.empty())
            return m_data;
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A message with no answer set gets 0. I/O requests are served before this table is consulted,
    // so an answer for AVM_IO has no effect.
    void Answer(uint16_t message, uint32_t answer) { m_answers[message] = answer; }
    // The count is the number of stop questions let through: with 2, the third and later ones are
    // answered 1. Without this call the limit is -1 and stopQuestions is not counted.
    void StopAfterQuestions(int count) { m_stopAfter = count; }
    // Refuses only the read-write open; a plain open still succeeds.
    void ReadOnly() { m_readOnly = true; }

    // Not cleared between scans, so a second scan of the same object appends to the list.
    std::vector<Event> events;
    int opens = 0, closes = 0, stopQuestions = 0;

    static uint32_t Callback(void* record, uint16_t message, uint32_t param1, uintptr_t param2) {
        // The engine calls a plain function pointer; the object is recovered from the user value,
        // which Scan sets to its own address.
        auto* self = reinterpret_cast<ScanObject*>(static_cast<AV_CALLBACKRECORD*>(record)->userValue);
        return self->OnMessage(message, param1, param2);
    }

    uint16_t Scan(const EngineLib& lib, void* handle, std::vector<uint16_t> flags,
                  AV_SCANRESULT* result = nullptr) {
        Params params;
        for (uint16_t id : flags)
            params.Add(id);
        params.Add(AVP_USER_VALUE, 8, reinterpret_cast<uintptr_t>(this));
        params.Add(AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&ScanObject::Callback));
        params.Add(AVP_IOOBJECT, 0, 0x1234);
        // Used when the caller wants no result. A record passed in by the caller goes to the
        // engine as it is, so the caller has to fill its wSize.
        AV_SCANRESULT own{};
        own.wSize = AV_SCANRESULT_SIZE;
        return lib.scan(handle, params.Get(), result != nullptr ? result : &own);
    }

    std::vector<std::string> Found() const { return Names(AVM_INFECTED); }
    // Names come in the order of arrival, and repeated ones are kept.
    std::vector<std::string> Names(uint16_t message) const {
        std::vector<std::string> names;
        for (const Event& e : events)
            if (e.message == message)
                names.push_back(e.text);
        return names;
    }
    // When there is no such message it returns an empty event with message 0, so a test can read
    // its fields without a null check. The reference to a real event may become invalid when
    // another scan adds to the list.
    const Event& First(uint16_t message) const {
        static const Event none{0, "", 0, 0, 0};
        for (const Event& e : events)
            if (e.message == message)
                return e;
        return none;
    }
    // Stop questions are left out so that a test can compare the sequence without knowing how
    // often the engine asks.
    std::vector<uint16_t> Messages() const {
        std::vector<uint16_t> list;
        for (const Event& e : events)
            if (e.message != AVM_STOP_QUESTION)
                list.push_back(e.message);
        return list;
    }
    std::vector<uintptr_t> Values(uint16_t message) const {
        std::vector<uintptr_t> values;
        for (const Event& e : events)
            if (e.message == message)
                values.push_back(e.value);
        return values;
    }

  private:
    uint32_t OnMessage(uint16_t message, uint32_t, uintptr_t param2) {
        // I/O requests are answered through the request record itself and are not recorded, which
        // keeps the event list to the messages a test is about.
        if (message == AVM_IO) {
            Io(*reinterpret_cast<AV_IOREQUEST*>(param2));
            return 0;
        }
        Event e{message, "", 0, 0, param2};
        // The text is copied now, since the pointer belongs to the engine and need not hold after
        // the callback returns.
        if (message == AVM_OBJECT_NAME || message == AVM_SIGNATURE_NAME)
            e.text = reinterpret_cast<const char*>(param2);
        if (message == AVM_INFECTED || message == AVM_REPAIRED) {
            const auto* inf = reinterpret_cast<const AV_INFECTION*>(param2);
            e.text = inf->szName;
            e.type = inf->wType;
            e.variant = inf->wVariant;
        }
        events.push_back(e);
        // The order of the conditions matters: the counter moves only for a stop question and only
        // once a limit is set.
        if (message == AVM_STOP_QUESTION && m_stopAfter >= 0 && ++stopQuestions > m_stopAfter)
            return 1;
        auto it = m_answers.find(message);
        return it == m_answers.end() ? 0 : it->second;
    }

    // A file served by descriptor, as the document scanning library serves an extracted attachment.
    void DirectIo(AV_IOREQUEST& r) {
        struct stat st {};
        switch (r.wCode) {
        case AVIO_OPEN:
            // Counts attempts, so a file that fails to open is counted here as well, although the
            // engine is told 0.
            ++opens;
            m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            m_pos = 0;
            r.value = m_fd >= 0 ? 1 : 0;
            break;
        case AVIO_CLOSE:
            ++closes;
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            break;
        case AVIO_SIZE:
            r.value = m_fd >= 0 && fstat(m_fd, &st) == 0 ? static_cast<uintptr_t>(st.st_size) : 0;
            break;
        case AVIO_FULL_NAME:
            // The value field holds the buffer's address on the way in and the answer on the way
            // out, so the copy must come before the 1 is stored.
            std::strcpy(reinterpret_cast<char*>(r.value), m_fullName.c_str());
            r.value = 1;
            break;
        case AVIO_SEEK_SET:
            m_pos = r.value;
            r.value = 1;
            break;
        case AVIO_READ: {
            // Reads at the position kept here, not at the descriptor's own. An error, a closed
            // descriptor and the end of the file all become 0 bytes read.
            ssize_t n = pread(m_fd, r.pBuffer, r.value, static_cast<off_t>(m_pos));
            r.value = n > 0 ? static_cast<uintptr_t>(n) : 0;
            m_pos += r.value;
            break;
        }
        default: // opened for reading only
            r.value = 0;
            break;
        }
    }

    // Storage as the document scanning library serves it: reads and writes never beyond the size.
    void Io(AV_IOREQUEST& r) {
        if (m_direct)
            return DirectIo(r);
        // The content is fetched again for each request, so a read sees what an earlier write
        // stored, in memory or on disk. For a file this reads all of it each time, which is why
        // big objects use OfFile.
        std::string content = Data();
        size_t size = content.size();
        switch (r.wCode) {
        case AVIO_OPEN:
            ++opens;
            m_pos = 0;
            r.value = 1;
            break;
        case AVIO_OPEN_RW:
            if (m_readOnly) {
                // A refused open is not added to opens, so a test can tell it from one that
                // succeeded.
                r.value = 0;
                break;
            }
            ++opens;
            m_pos = 0;
            r.value = 1;
            break;
        case AVIO_CLOSE:
            ++closes;
            m_pos = 0;
            break;
        case AVIO_SIZE:
            r.value = size;
            break;
        case AVIO_FULL_NAME:
            std::strcpy(reinterpret_cast<char*>(r.value), m_fullName.c_str());
            r.value = 1;
            break;
        case AVIO_SEEK_SET:
            m_pos = r.value;
            r.value = 1;
            break;
        case AVIO_READ: {
            // The test of the position comes first because size - m_pos is unsigned and would wrap
            // round for a position past the end.
            size_t n = m_pos < size ? std::min<size_t>(r.value, size - m_pos) : 0;
            std::memcpy(r.pBuffer, content.data() + m_pos, n);
            m_pos += n;
            r.value = n;
            break;
        }
        case AVIO_WRITE: {
            // A write is shortened and never makes the object grow: with 10 bytes stored and the
            // position at 8, a write of 5 replaces 2 and reports 2. Only AVIO_SET_SIZE changes the
            // length.
            size_t n = m_pos < size ? std::min<size_t>(r.value, size - m_pos) : 0;
            content.replace(m_pos, n, static_cast<const char*>(r.pBuffer), n);
            Store(content);
            m_pos += n;
            r.value = n;
            break;
        }
        case AVIO_SET_SIZE:
            // Growing fills the new part with zero bytes. The position goes back to 0 afterwards,
            // so the engine has to seek again before it goes on writing.
            content.resize(r.value);
            Store(content);
            m_pos = 0;
            r.value = 1;
            break;
        default:
            r.value = 0;
            break;
        }
    }
    // The counterpart of Data: the whole content replaces the memory copy or, once a path is set,
    // the file.
    void Store(const std::string& content) {
        if (m_path.empty()) {
            m_data = content;
            return;
        }
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << content;
    }

    std::string m_data;
    std::string m_fullName;
    std::string m_path;
    bool m_direct = false;
    int m_fd = -1;
    size_t m_pos = 0;
    std::map<uint16_t, uint32_t> m_answers;
    int m_stopAfter = -1;
    bool m_readOnly = false;
};

// Initialises an engine on a directory; the handle is closed with the object.
class OpenEngine {
  public:
    // `extra`: more initialisation entries (limits, a database directory).
    OpenEngine(const EngineLib& lib, const std::string& dir, const std::vector<AV_PARAM>& extra = {})
        : m_lib(lib) {
        // The size and magic fields are filled before the init call, as these records go to the
        // engine by address.
        result.wSize = ENGINE_INIT_RESULT_SIZE;
        language.wSize = ENGINE_LANGUAGE_SIZE;
        language.wMagic = ENGINE_LANGUAGE_MAGIC;
        language.wLanguage = 1033;
        Params params;
        params.Add(AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&OpenEngine::Callback));
        // The directory is passed as pointer and length without a copy, so the string must live
        // until init returns.
        params.Add(AVP_ENGINE_DIR, static_cast<uint32_t>(dir.size()),
                   reinterpret_cast<uintptr_t>(dir.data()));
        params.Add(AVP_LANGUAGE, 4, reinterpret_cast<uintptr_t>(&language));
        // The engine gets this object's address, through which Callback finds the lists to fill.
        params.Add(AVP_USER_VALUE, 4, reinterpret_cast<uintptr_t>(this));
        for (const AV_PARAM& p : extra)
            params.Add(p.wId, p.dwLength, p.value);
        status = lib.init(params.Get(), &result);
    }
    ~OpenEngine() {
        // A failed init gives no handle to close.
        if (status == AVERR_OK)
            m_lib.close(Handle());
    }
    void* Handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(result.dwHandle)); }

    uint16_t status = 0xFFFF;
    EngineInitResult result{};
    EngineLanguageRecord language{};
    std::vector<std::string> errors;
    std::vector<std::string> databases; // outside databases the engine says it loaded

  private:
    static uint32_t Callback(void* record, uint16_t message, uint32_t, uintptr_t param2) {
        auto* self = reinterpret_cast<OpenEngine*>(static_cast<AV_CALLBACKRECORD*>(record)->userValue);
        // Messages without a user value or a text are passed over; the answer is 0 in any case.
        if (self == nullptr || param2 == 0)
            return 0;
        if (message == AVM_ERROR)
            self->errors.push_back(reinterpret_cast<const char*>(param2));
        if (message == AVM_DATABASE_LOADED)
            self->databases.push_back(reinterpret_cast<const char*>(param2));
        return 0;
    }
    const EngineLib& m_lib;
};

} // namespace enginetest
