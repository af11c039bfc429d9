// A scripted anti-virus engine for the session's tests: an entry point of the engine's shape that
// records the parameters it gets, plays a given sequence of events (I/O requests with their writes,
// cuts and emptying among them) and returns a given result.  The engine handle names the script.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "txscan32.h"

namespace scripted {

struct Step {
    enum Kind { Event, Infection, InfectionIf, Path, ReadAll, Write, SetSize, Empty, Io } kind = Event;
    uint16_t event = 0;   // Event: the event; Io: the request code
    uintptr_t value = 0;  // Event: data; Infection: type; Write/SetSize/Io: offset or size or value
    uint16_t variant = 0; // Infection
    std::string text;     // Infection: name; Path: path; Write: bytes
    std::string needle;   // InfectionIf: what the bytes read so far must hold for the infection
};

inline Step Ev(uint16_t event, uintptr_t value = 0) {
    return Step{Step::Event, event, value, 0, {}, {}};
}
inline Step Found(const std::string& name, uint16_t type = AV_INFTYPE_VIRUS, uint16_t variant = 0) {
    return Step{Step::Infection, AVM_INFECTED, type, variant, name, {}};
}
// An infection only in an object whose bytes (read before this step) hold the needle.
inline Step FoundIn(const std::string& needle, const std::string& name) {
    return Step{Step::InfectionIf, AVM_INFECTED, AV_INFTYPE_VIRUS, 0, name, needle};
}
inline Step Repaired(const std::string& name) {
    return Step{Step::Infection, AVM_REPAIRED, AV_INFTYPE_VIRUS, 0, name, {}};
}
inline Step Name(const std::string& path) {
    return Step{Step::Path, AVM_OBJECT_NAME, 0, 0, path, {}};
}
inline Step NotScanned(uint16_t reason) {
    return Ev(AVM_NOT_SCANNED, reason);
}
inline Step ReadAll() {
    return Step{Step::ReadAll, 0, 0, 0, {}, {}};
}
inline Step WriteAt(uintptr_t offset, const std::string& bytes) {
    return Step{Step::Write, 0, offset, 0, bytes, {}};
}
inline Step Cut(uintptr_t size) {
    return Step{Step::SetSize, 0, size, 0, {}, {}};
}
inline Step EmptyIt() {
    return Step{Step::Empty, 0, 0, 0, {}, {}};
}

struct Script {
    std::vector<Step> steps;
    uint16_t result = 0;
    // What the engine saw.
    std::vector<uint16_t> ids;
    std::vector<uint32_t> answers;  // answers to the events, in order
    std::string read;               // the object's bytes as read
    std::vector<std::string> reads; // every object's bytes as read, one per scan
    std::string fullName;
    bool opened = false;
    std::function<void()> during; // runs while the object is being scanned
};

inline uint32_t Send(AV_CALLBACK callback, AV_CALLBACKRECORD* record, uint16_t event, uintptr_t data) {
    return callback(record, event, 0, data);
}

inline uintptr_t Io(AV_CALLBACK callback, AV_CALLBACKRECORD* record, uint16_t code, uintptr_t value,
                    void* buffer = nullptr) {
    AV_IOREQUEST request{};
    request.wSize = sizeof request;
    request.wCode = code;
    request.value = value;
    request.pBuffer = buffer;
    callback(record, AVM_IO, 0, reinterpret_cast<uintptr_t>(&request));
    return request.value;
}

inline uint16_t ScriptedScan(void* handle, AV_PARAMETERS* params, AV_SCANRESULT* result) {
    auto* script = static_cast<Script*>(handle);
    AV_CALLBACK callback = nullptr;
    AV_CALLBACKRECORD record{};
    for (uint16_t i = 0; i < params->wCount; ++i) {
        const AV_PARAM& p = params->pParams[i];
        script->ids.push_back(p.wId);
        if (p.wId == AVP_CALLBACK)
            callback = reinterpret_cast<AV_CALLBACK>(p.value);
        else if (p.wId == AVP_USER_VALUE)
            record.userValue = p.value;
        else if (p.wId == AVP_IOOBJECT)
            record.ioObject = p.value;
    }
    if (callback == nullptr || result == nullptr || result->wSize != AV_SCANRESULT_SIZE)
        return AVERR_PARAMETER;
    bool repair = false;
    for (uint16_t id : script->ids)
        repair = repair || id == AVP_REPAIR;
    script->opened = Io(callback, &record, repair ? AVIO_OPEN_RW : AVIO_OPEN, 0) == 1;
    std::vector<char> name(AVIO_NAME_SIZE, 0);
    Io(callback, &record, AVIO_FULL_NAME, reinterpret_cast<uintptr_t>(name.data()));
    script->fullName = name.data();
    if (script->during)
        script->during();
    for (const Step& step : script->steps) {
        switch (step.kind) {
        case Step::Event:
            script->answers.push_back(Send(callback, &record, step.event, step.value));
            break;
        case Step::InfectionIf:
        case Step::Infection: {
            if (step.kind == Step::InfectionIf && script->read.find(step.needle) == std::string::npos)
                break;
            AV_INFECTION infection{};
            infection.wSize = sizeof infection;
            infection.wType = static_cast<uint16_t>(step.value);
            infection.wVariant = step.variant;
            std::strncpy(infection.szName, step.text.c_str(), sizeof infection.szName - 1);
            script->answers.push_back(
                Send(callback, &record, step.event, reinterpret_cast<uintptr_t>(&infection)));
            break;
        }
        case Step::Path:
            script->answers.push_back(
                Send(callback, &record, AVM_OBJECT_NAME, reinterpret_cast<uintptr_t>(step.text.c_str())));
            break;
        case Step::ReadAll: {
            script->read.clear();
            uintptr_t size = Io(callback, &record, AVIO_SIZE, 0);
            Io(callback, &record, AVIO_SEEK_SET, 0);
            std::string buffer(size, '\0');
            uintptr_t got = size ? Io(callback, &record, AVIO_READ, size, buffer.data()) : 0;
            script->read = buffer.substr(0, got);
            script->reads.push_back(script->read);
            break;
        }
        case Step::Write:
            Io(callback, &record, AVIO_SEEK_SET, step.value);
            Io(callback, &record, AVIO_WRITE, step.text.size(), const_cast<char*>(step.text.data()));
            break;
        case Step::SetSize:
            Io(callback, &record, AVIO_SET_SIZE, step.value);
            break;
        case Step::Empty:
            Io(callback, &record, AVIO_EMPTY, 0);
            break;
        case Step::Io:
            Io(callback, &record, step.event, step.value);
            break;
        }
    }
    Io(callback, &record, AVIO_CLOSE, 0);
    return script->result;
}

} // namespace scripted
