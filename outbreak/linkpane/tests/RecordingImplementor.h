// An implementor that answers as told and records what the control asked of it, with the user
// notices and a source that hands such implementors out by class id.
#pragma once
#include "outbreak/linkpane/LpControlModel.h"

#include <map>
#include <string>
#include <vector>

class RecordingImplementor : public IImplementor {
  public:
    LONG rc = 1;
    HRESULT processResult = S_OK;
    HRESULT newTextResult = S_OK;
    HRESULT variantResult = S_OK;
    HRESULT initializeResult = S_OK;
    std::u16string newText = u"new";
    VARIANT value{}; // VT_EMPTY unless a test sets it
    std::vector<std::u16string> oldTexts;
    int initialized = 0;
    ULONG refs = 1;

    ~RecordingImplementor() {
        if (value.vt == VT_BSTR)
            SysFreeString(value.bstrVal);
    }
    void SetString(const std::u16string& text) {
        VariantClear(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IImplementor) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The test owns the object; the count only shows that references are balanced.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT ProcessMessage(BSTR old, LONG* out) override {
        oldTexts.emplace_back(old ? std::u16string(old, SysStringLen(old)) : std::u16string());
        *out = rc;
        return processResult;
    }
    HRESULT GetNewText(BSTR* out) override {
        *out = FAILED(newTextResult) ? nullptr
                                     : SysAllocStringLen(newText.data(), static_cast<UINT>(newText.size()));
        return newTextResult;
    }
    HRESULT Initialize() override {
        ++initialized;
        return initializeResult;
    }
    HRESULT GetVariant(VARIANT* out) override {
        if (SUCCEEDED(variantResult))
            *out = value;
        return variantResult;
    }
};

class RecordingNotice : public LpUserNotice {
  public:
    std::vector<std::u16string> captions;
    std::vector<std::u16string> texts;
    int beeps = 0;
    void Message(const std::u16string& text, const std::u16string& caption) override {
        texts.push_back(text);
        captions.push_back(caption);
    }
    void Beep() override { ++beeps; }
};

class RecordingSource : public LpImplementorSource {
  public:
    std::map<std::u16string, RecordingImplementor*> objects;
    std::vector<std::u16string> created;
    HRESULT Create(const std::u16string& classId, IImplementor** object) override {
        created.push_back(classId);
        auto found = objects.find(classId);
        if (found == objects.end()) {
            *object = nullptr;
            return REGDB_E_CLASSNOTREG;
        }
        found->second->AddRef();
        *object = found->second;
        return S_OK;
    }
};

// For whole edits through real implementors: no notices expected, a new T for every class id.
class SilentNotice : public LpUserNotice {
  public:
    void Message(const std::u16string&, const std::u16string&) override {}
    void Beep() override {}
};

template <class T> class NewObjectSource : public LpImplementorSource {
  public:
    HRESULT Create(const std::u16string&, IImplementor** object) override {
        *object = new T();
        return S_OK;
    }
};
