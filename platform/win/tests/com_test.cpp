// COM: GUIDs, automation types, memory streams, thread messages, in-process and local activation,
// calls across apartments and processes, handles passed into a server.
#include "comtest/test_calc.h"
#include "testsupport/child_process.h"
#include "testsupport/com_other_user.h"
#include "testsupport/win_instance.h"
#include "winrt/comrpc.h"
#include "winrt/msiquery.h"
#include "winrt/objbase.h"
#include "winrt/oleauto.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"
#include "winrt/winuser.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

// Tests the COM runtime from its plain parts up to calls between processes. GUID text, automation
// types, streams and message queues are tried within the test process; activation tests then go
// through a registered library, a second thread, or a server process started on a WinInstance.
// Released holds the references, and since a local server lives as long as its clients hold
// objects, the place where one is dropped is often the step under test. A thread that owns objects
// called from elsewhere has to pump messages while it waits, or those calls cannot run.
const std::string kTests = TALVEX_TEST_BIN_DIR;
const std::string kLibrary = kTests + "/ComTestLib.so";
const std::string kServer = kTests + "/winrt_child_comserver";
const std::string kClient = kTests + "/winrt_child_comclient";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns one reference and gives it back at the end of the scope or at Reset, whichever comes first.
// The arrow does not check for null, so it is used after a successful call has filled the pointer.
template <class T> struct Released {
    T* p = nullptr;
    ~Released() { Reset(); }
    void Reset() {
        if (p)
            p->Release();
        // Cleared so that the destructor after an explicit Reset does not release a second time.
        p = nullptr;
    }
    // Gives the slot in the form COM calls fill. It does not release what is there, so the pointer
    // should be null or Reset beforehand.
    void** out() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
};

// A stream of the test that notes on which thread it is read.
class WatchedStream final : public IStream {
  public:
    // Fills the inner stream with that many 'x'. The write leaves the position at the end, so a
    // reader has to seek back to the start to get the bytes.
    explicit WatchedStream(size_t bytes) {
        CreateStreamOnHGlobal(nullptr, TRUE, &inner_);
        std::string data(bytes, 'x');
        inner_->Write(data.data(), static_cast<ULONG>(data.size()), nullptr);
    }
    ~WatchedStream() { inner_->Release(); }
    // Stays 0 until the first Read; atomic because the point of the test is that the reading
    // thread might be another one.
    std::atomic<DWORD> readThread{0};
    // Starts at 1 for the test itself, so a value of 1 later means that the other holders have let
    // go.
    std::atomic<int> refs{1};

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            *object = static_cast<IStream*>(this);
            // A successful query hands the caller a reference of its own, which it releases later;
            // the count would drift without this.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; } // on the test's stack
    HRESULT Read(void* b, ULONG n, ULONG* r) override {
        // Noted ahead of the read, so that even a failing read leaves its thread here. A later
        // read overwrites it.
        readThread = GetCurrentThreadId();
        return inner_->Read(b, n, r);
    }
    HRESULT Write(const void* b, ULONG n, ULONG* w) override { return inner_->Write(b, n, w); }
    HRESULT Seek(LARGE_INTEGER m, DWORD o, ULARGE_INTEGER* p) override { return inner_->Seek(m, o, p); }
    HRESULT SetSize(ULARGE_INTEGER s) override { return inner_->SetSize(s); }
    // The copy runs inside the inner stream and so leaves no mark in readThread; only Read does.
    HRESULT CopyTo(IStream* t, ULARGE_INTEGER n, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
        return inner_->CopyTo(t, n, r, w);
    }
    HRESULT Commit(DWORD f) override { return inner_->Commit(f); }
    HRESULT Revert() override { return inner_->Revert(); }
    HRESULT LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override {
        return inner_->LockRegion(o, n, t);
    }
    HRESULT UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER n, DWORD t) override {
        return inner_->UnlockRegion(o, n, t);
    }
    HRESULT Stat(STATSTG* s, DWORD f) override { return inner_->Stat(s, f); }
    // The caller gets a clone of the inner stream, whose reads are not watched either.
    HRESULT Clone(IStream** c) override { return inner_->Clone(c); }

  private:
    IStream* inner_ = nullptr;
};

TEST(ComGuid, TextRoundTripAndErrors) {
    WCHAR text[39];
    // The text has 38 characters with its braces; the returned 39 counts the terminating zero as
    // well.
    ASSERT_EQ(StringFromGUID2(IID_ITestCalc, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{5C2E93A1-7D44-4B1E-9A0F-3E61C0D2B701}");
    CLSID back{};
    // Lower-case digits are read as the same id, though the text form is written in upper case.
    ASSERT_EQ(CLSIDFromString(u"{5c2e93a1-7d44-4b1e-9a0f-3e61c0d2b701}", &back), S_OK);
    EXPECT_TRUE(back == IID_ITestCalc);
    // One character short: there is no room for the terminating zero, and the result is 0 instead
    // of a cut text.
    EXPECT_EQ(StringFromGUID2(IID_ITestCalc, text, 38), 0);
    // In order: nothing at all, a digit missing, no braces, a character after the closing brace,
    // and a plus sign where the first dash belongs.
    for (const char16_t* bad :
         {u"", u"{5C2E93A1-7D44-4B1E-9A0F-3E61C0D2B70}", u"5C2E93A1-7D44-4B1E-9A0F-3E61C0D2B701",
          u"{5C2E93A1-7D44-4B1E-9A0F-3E61C0D2B701}x", u"{5C2E93A1+7D44-4B1E-9A0F-3E61C0D2B701}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING);
    }
}

TEST(ComAutomation, BstrKeepsLengthAndEmbeddedZeros) {
    // The explicit length is what carries the zero in the middle; a scan for the end would stop
    // after "a".
    BSTR b = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    // A terminating zero follows the three counted characters and is not part of the length.
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    // Three bytes hold one whole two-byte character, 3 / 2 = 1, and the odd byte shows in the byte
    // length alone.
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);
    // A null BSTR stands for the empty string, so both its length and freeing it are allowed.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(ComAutomation, VariantConversions) {
    struct Case {
        VARTYPE from;
        double value;
        VARTYPE to;
        HRESULT hr;
        const char16_t* text; // expected BSTR, or nullptr
        // Compared for VT_I4 results; the VT_BOOL row is checked against VARIANT_TRUE instead.
        long long whole;
    };
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 300 exceeds the 255 of
    // VT_UI1 and -1 has no unsigned form, so both overflow rather than wrap. A nonzero number
    // becomes the one true value, -1.
    const Case cases[] = {
        {VT_I4, 42, VT_BSTR, S_OK, u"42", 0},
        {VT_R8, 2.5, VT_I4, S_OK, nullptr, 2},
        {VT_R8, 3.5, VT_I4, S_OK, nullptr, 4},
        {VT_I4, 300, VT_UI1, DISP_E_OVERFLOW, nullptr, 0},
        {VT_I4, -1, VT_UI4, DISP_E_OVERFLOW, nullptr, 0},
        {VT_I4, 7, VT_BOOL, S_OK, nullptr, -1},
        {VT_R8, 0.25, VT_BSTR, S_OK, u"0.25", 0},
    };
    for (const Case& c : cases) {
        VARIANT in, out;
        VariantInit(&in);
        // The conversion clears its destination first, so that has to be a valid variant and not
        // stack garbage.
        VariantInit(&out);
        in.vt = c.from;
        if (c.from == VT_I4)
            in.lVal = static_cast<LONG>(c.value);
        else
            in.dblVal = c.value;
        EXPECT_EQ(VariantChangeType(&out, &in, 0, c.to), c.hr) << c.to;
        if (c.hr == S_OK && c.text) {
            EXPECT_EQ(std::u16string(out.bstrVal), c.text);
        } else if (c.hr == S_OK && c.to == VT_I4) {
            EXPECT_EQ(out.lVal, c.whole);
        } else if (c.hr == S_OK && c.to == VT_BOOL) {
            EXPECT_EQ(out.boolVal, VARIANT_TRUE);
        }
        // Frees the string of the VT_BSTR rows; the source holds plain numbers and needs no
        // clearing.
        VariantClear(&out);
    }
    VARIANT text, number;
    VariantInit(&text);
    VariantInit(&number);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"12x");
    // Digits followed by a letter are a mismatch; the leading 12 is not taken.
    EXPECT_EQ(VariantChangeType(&number, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // In place: the source's text is freed after the value is taken.
    SysFreeString(text.bstrVal);
    text.bstrVal = SysAllocString(u"-17");
    // Source and destination are the same variant. The old string goes with the conversion, so
    // there is nothing left to free afterwards.
    ASSERT_EQ(VariantChangeType(&text, &text, 0, VT_I2), S_OK);
    EXPECT_EQ(text.vt, VT_I2);
    EXPECT_EQ(text.iVal, -17);
}

TEST(ComAutomation, SafeArrayElementsBoundsAndDeepCopy) {
    // The pairs are count and lower bound: {3, 1} runs from 1 to 3 and is dimension 2 in the
    // queries below, {2, 0} runs from 0 to 1 and is dimension 1.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {2, 0}}; // last dimension first: [0..1][1..3]
    SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 2, bounds);
    ASSERT_NE(a, nullptr);
    LONG lo = 0, hi = 0;
    SafeArrayGetLBound(a, 1, &lo);
    SafeArrayGetUBound(a, 1, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
    SafeArrayGetLBound(a, 2, &lo);
    SafeArrayGetUBound(a, 2, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
    // Indices go in the order of the dimensions, 1 then 3, which is the upper bound of both and so
    // the last element.
    LONG at[2] = {1, 3};
    BSTR value = SysAllocString(u"corner");
    ASSERT_EQ(SafeArrayPutElement(a, at, value), S_OK);
    // The array took a copy of the string, so the test still frees its own.
    SysFreeString(value);
    // Index 2 lies past the upper bound 1 of the first dimension, while 1 is valid in the second.
    LONG outside[2] = {2, 1};
    EXPECT_EQ(SafeArrayPutElement(a, outside, value), DISP_E_BADINDEX);
    VARIANT v, copy;
    VariantInit(&v);
    VariantInit(&copy);
    v.vt = VT_ARRAY | VT_BSTR;
    // The variant now owns the array, so the array goes with it and is not destroyed separately.
    v.parray = a;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // The source is cleared before the copy is read: had the copy shared the array or its strings,
    // "corner" would be gone.
    VariantClear(&v);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, at, &got), S_OK);
    EXPECT_EQ(std::u16string(got), u"corner");
    // Getting an element also makes a copy, which belongs to the caller.
    SysFreeString(got);
    void* data = nullptr;
    // Access locks the array. Destroying it is refused until the matching unaccess, after which
    // clearing the variant succeeds.
    SafeArrayAccessData(copy.parray, &data);
    EXPECT_EQ(SafeArrayDestroy(copy.parray), DISP_E_ARRAYISLOCKED);
    SafeArrayUnaccessData(copy.parray);
    EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(ComStream, WriteSeekReadStatCloneAndSize) {
    Released<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, reinterpret_cast<IStream**>(s.out())), S_OK);
    ULONG n = 0;
    s->Write("hello world", 11, &n);
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER at;
    // Five back from the end of 11 bytes is position 6, where "world" starts.
    at.QuadPart = -5;
    ULARGE_INTEGER pos{};
    ASSERT_EQ(s->Seek(at, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 6u);
    char buffer[16] = {};
    s->Read(buffer, sizeof buffer, &n);
    EXPECT_EQ(std::string(buffer, n), "world");
    at.QuadPart = -1;
    // A position before the start is refused.
    EXPECT_EQ(s->Seek(at, STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    Released<IStream> clone;
    // The clone shares the bytes but keeps a position of its own, so the seeks on one do not move
    // the other.
    ASSERT_EQ(s->Clone(reinterpret_cast<IStream**>(clone.out())), S_OK);
    ULARGE_INTEGER size;
    size.QuadPart = 5;
    s->SetSize(size); // shared with the clone
    STATSTG st{};
    clone->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize.QuadPart, 5u);
    at.QuadPart = 8; // past the end: reads nothing, a write fills the gap with zeros
    clone->Seek(at, STREAM_SEEK_SET, nullptr);
    clone->Read(buffer, sizeof buffer, &n);
    // The empty read leaves the position at 8, so the "!" lands there and the size becomes 9, seen
    // through the first stream too.
    EXPECT_EQ(n, 0u);
    clone->Write("!", 1, nullptr);
    s->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize.QuadPart, 9u);
    Released<IStream> onBlock;
    // A memory block supplied by the caller is refused, here a made-up handle value, and the out
    // pointer stays null.
    EXPECT_EQ(
        CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(1), TRUE, reinterpret_cast<IStream**>(onBlock.out())),
        E_INVALIDARG);
    EXPECT_EQ(onBlock.p, nullptr);
}

TEST(ComMessages, PostedMessagesQuitAndPeek) {
    std::promise<DWORD> id;
    std::vector<UINT> seen;
    int quitCode = -1;
    std::thread loop([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        // The id is given out after the queue exists; a message posted earlier would have no queue
        // to go to.
        id.set_value(GetCurrentThreadId());
        BOOL got;
        // The call returns 0 for WM_QUIT, which ends the loop, so the quit message never gets into
        // the list of seen ones.
        while ((got = GetMessageW(&m, nullptr, 0, 0)) > 0) {
            seen.push_back(m.message);
            if (m.message == WM_USER + 2)
                PostQuitMessage(5);
        }
        // The message that ended the loop is still in m and carries the code given to
        // PostQuitMessage.
        quitCode = static_cast<int>(m.wParam);
    });
    DWORD thread = id.get_future().get();
    EXPECT_TRUE(PostThreadMessageW(thread, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(thread, WM_USER + 2, 0, 0));
    // After the join the thread's writes to seen and quitCode can be read without a lock.
    loop.join();
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(quitCode, 5);
    EXPECT_FALSE(PostThreadMessageW(thread, WM_USER, 0, 0)); // its queue went with it
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

    MSG m;
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 9, 1, 2);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0);
    // The filter admits one message number. Looking without removing leaves the message there, so
    // the second call finds it again and takes it.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 9, WM_USER + 9, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 9, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(m.lParam, 2);
    // Without a filter the remaining WM_USER + 3 comes out, and then the queue is empty.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(ComInproc, RegisteredLibraryByProgIdSharesTheRuntime) {
    testsupport::WinInstance win;
    CoInitialize(nullptr);
    CLSID clsid{};
    // The name is unknown until the library is registered, which shows that the later success
    // comes from the registration.
    EXPECT_EQ(CLSIDFromProgID(u"TestCom.Inproc", &clsid), CO_E_CLASSSTRING);
    ASSERT_TRUE(win.RegisterServer(kLibrary));
    ASSERT_EQ(CLSIDFromProgID(u"TestCom.Inproc", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_TestInproc);
    Released<ITestCalc> calc;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ITestCalc, calc.out()), S_OK);
    LONG sum = 0, pid = 0, tid = 0;
    calc->Add(2, 3, &sum);
    EXPECT_EQ(sum, 5);
    calc->Where(&pid, &tid);
    EXPECT_EQ(pid, static_cast<LONG>(GetCurrentProcessId()));
    // The same thread id shows a direct call; through a proxy the object could have answered from
    // another apartment.
    EXPECT_EQ(tid, static_cast<LONG>(GetCurrentThreadId())); // in-process: no proxy in between
    // The library's handle table is the program's: it maps and closes the program's handle.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    auto* view = static_cast<ULONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    view[0] = 77;
    ULONG first = 0;
    // The handle travels as a 32-bit number, so its value has to fit in one.
    ASSERT_EQ(calc->PeekMapping(static_cast<ULONG>(reinterpret_cast<uintptr_t>(mapping)), &first), S_OK);
    EXPECT_EQ(first, 77u);
    // The call left the first value plus one in the second slot, 77 + 1 = 78, so both sides see
    // the same memory.
    EXPECT_EQ(view[1], 78u);
    // The library has already closed this handle, so closing it again has to fail.
    EXPECT_FALSE(CloseHandle(mapping));
    // The view was still readable after the handle was closed; it holds the mapping until it is
    // unmapped.
    UnmapViewOfFile(view);
    EXPECT_EQ(OleRun(calc.p), S_OK);
    Released<IRunnableObject> runnable;
    ASSERT_EQ(calc->QueryInterface(IID_IRunnableObject, runnable.out()), S_OK);
    EXPECT_TRUE(runnable->IsRunning());

    Released<IUnknown> none;
    // The first class has no registration here, and the second is registered as a library but is
    // asked for as a local server; both give the same error.
    EXPECT_EQ(CoCreateInstance(CLSID_TestLocal, nullptr, CLSCTX_ALL, IID_IUnknown, none.out()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, none.out()),
              REGDB_E_CLASSNOTREG);
    // With true the registration is taken back, as the failing lookup after it confirms.
    ASSERT_TRUE(win.RegisterServer(kLibrary, true));
    EXPECT_EQ(CLSIDFromProgID(u"TestCom.Inproc", &clsid), CO_E_CLASSSTRING);
    CoUninitialize();
}

TEST(ComApartments, InterThreadMarshallingRunsCallsInTheObjectsApartment) {
    testsupport::WinInstance win;
    ASSERT_TRUE(win.RegisterServer(kLibrary)); // ITestCalc's proxy
    // Carries the marshalled interface and the owner's thread id over together, so the test waits
    // once for both.
    std::promise<std::pair<IStream*, DWORD>> handedOver;
    std::thread owner([&] {
        CoInitialize(nullptr);
        auto* calc = static_cast<ITestCalc*>(nullptr);
        TestCalcFactory f;
        f.CreateInstance(nullptr, IID_ITestCalc, reinterpret_cast<void**>(&calc));
        IStream* stream = nullptr;
        CoMarshalInterThreadInterfaceInStream(IID_ITestCalc, calc, &stream);
        // The marshalled stream keeps the object alive, so the owner can drop its own reference
        // before the other side has unmarshalled it.
        calc->Release();
        handedOver.set_value({stream, GetCurrentThreadId()});
        MSG m;
        // Calls from the other apartment are delivered while this loop runs; without it the test's
        // first call would wait forever.
        while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        }
        CoUninitialize();
    });
    auto [stream, ownerThread] = handedOver.get_future().get();
    CoInitialize(nullptr);
    Released<ITestCalc> calc;
    // This also releases the stream, so the pointer must not be used after it.
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ITestCalc, calc.out()), S_OK);
    LONG pid = 0, tid = 0;
    ASSERT_EQ(calc->Where(&pid, &tid), S_OK);
    // The call was made on the test's thread but answered on the owner's.
    EXPECT_EQ(static_cast<DWORD>(tid), ownerThread);
    BSTR copy = nullptr;
    BSTR text = SysAllocString(u"über");
    EXPECT_EQ(calc->Echo(text, &copy), S_OK);
    // The letter outside ASCII would come back changed if the text were narrowed on its way.
    EXPECT_EQ(std::u16string(copy), u"über");
    SysFreeString(text);
    SysFreeString(copy);
    Released<IUnknown> unproxied;
    // An interface without a proxy cannot cross between apartments, so the query fails instead of
    // handing out a pointer that would bypass the owner's thread.
    EXPECT_EQ(calc->QueryInterface(IID_IUnproxied, unproxied.out()), E_NOINTERFACE);
    // The proxy goes while the owner still pumps, since the release has to reach the owner's
    // apartment.
    calc.Reset();
    PostThreadMessageW(ownerThread, WM_QUIT, 0, 0);
    PostThreadMessageW(ownerThread, WM_USER, 0, 0);
    owner.join();
    CoUninitialize();
}

// The local server's class registered on an instance with its proxy library.
class ComLocal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(win.RegisterServer(kLibrary));
        // The server program writes its own registration in a separate process and exits with 0
        // when the three values were stored.
        ASSERT_EQ(testsupport::RunProcess({kServer, "register", kServer}).exitCode, 0);
        CoInitialize(nullptr);
    }
    // Runs after the test body, so the references held by its local variables are gone before the
    // apartment ends.
    void TearDown() override { CoUninitialize(); }

    // Takes the long way from ProgID to class object, instance, OleRun and the wanted interface,
    // and returns the first failure. The factory and the IUnknown are released on return, so on
    // success the caller's pointer is the one reference left from here and its release can end the
    // server.
    HRESULT Activate(ITestCalc** calc) {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(u"TestCom.Local", &clsid);
        if (FAILED(hr))
            return hr;
        Released<IClassFactory> factory;
        hr = CoGetClassObject(clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, factory.out());
        if (FAILED(hr))
            return hr;
        Released<IUnknown> unknown;
        hr = factory->CreateInstance(nullptr, IID_IUnknown, unknown.out());
        if (FAILED(hr))
            return hr;
        hr = OleRun(unknown.p);
        if (FAILED(hr))
            return hr;
        return unknown->QueryInterface(IID_ITestCalc, reinterpret_cast<void**>(calc));
    }

    // Built before SetUp and destroyed after TearDown, so the instance outlives the apartment that
    // uses it.
    testsupport::WinInstance win;
};

TEST_F(ComLocal, ConcurrentActivationsShareOneServerThatEndsWithItsLastClient) {
    // Both clients run before either answer is read, so their activations can overlap; two
    // different pids would mean that a second server was started.
    auto& a = win.Start(kClient, {});
    auto& b = win.Start(kClient, {});
    std::string first = a.ReadLine();
    std::string second = b.ReadLine();
    ASSERT_EQ(first.rfind("server ", 0), 0u) << first;
    EXPECT_EQ(first, second);
    // "server " is 7 characters long, so the pid starts at index 7.
    pid_t server = std::stoi(first.substr(7));
    EXPECT_EQ(win.StartedServers(), std::vector<pid_t>{server});

    // A client killed while holding its object: the server lets go of its references.
    a.Kill();
    // Signal 0 tests for existence and sends nothing. The second client still holds an object, so
    // the server has to be alive.
    EXPECT_EQ(::kill(server, 0), 0);
    ASSERT_TRUE(b.Send("release"));
    EXPECT_EQ(b.ReadLine(), "released");
    // With the killed client's references dropped and the other's released, the life count reaches
    // zero and the process ends.
    EXPECT_TRUE(testsupport::WinInstance::WaitGone(server));

    // The next activation starts a new server.
    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    LONG pid = 0, tid = 0;
    calc->Where(&pid, &tid);
    EXPECT_NE(pid, server);
    EXPECT_NE(pid, static_cast<LONG>(GetCurrentProcessId()));
}

TEST_F(ComLocal, CreationRefusedByAStoppingServerStartsAnother) {
    { std::ofstream(win.Path("refuse-once")) << "x"; }
    Released<ITestCalc> calc;
    // The first server answers CO_E_SERVER_STOPPING. The runtime has to start another one by
    // itself, so the caller sees nothing but success.
    ASSERT_EQ(CoCreateInstance(CLSID_TestLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc,
                               reinterpret_cast<void**>(&calc.p)),
              S_OK);
    // The server removes the file as it refuses, so its absence proves that the refusal took
    // place.
    EXPECT_FALSE(std::ifstream(win.Path("refuse-once")).good()) << "the first server refused";
    LONG pid = 0, tid = 0;
    ASSERT_EQ(calc->Where(&pid, &tid), S_OK);
    EXPECT_NE(pid, static_cast<LONG>(GetCurrentProcessId()));
}

TEST_F(ComLocal, ActivationReachingAServerWhoseApartmentEndedStartsAnother) {
    { std::ofstream(win.Path("linger-once")) << "x"; }
    LONG first = 0, tid = 0;
    {
        // The scope ends the only reference, which lets the first server's message loop finish.
        Released<ITestCalc> calc;
        ASSERT_EQ(Activate(&calc.p), S_OK);
        ASSERT_EQ(calc->Where(&first, &tid), S_OK);
    }
    // Released: the first server's registering thread ends, and its class file names it again as
    // it does for a caller that read the file just before the server stopped.
    for (int i = 0; i < 4000 && !std::ifstream(win.Path("lingering")).good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above waits up to 4000 times 5 ms, about 20 seconds; without this check a timeout
    // would let the rest run against a server that has not reached its lingering state.
    ASSERT_TRUE(std::ifstream(win.Path("lingering")).good());

    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    LONG second = 0;
    ASSERT_EQ(calc->Where(&second, &tid), S_OK);
    EXPECT_NE(second, first);
    // The first process sleeps on after it wrote "lingering". That it is still alive shows that
    // the new server was started because the apartment was gone, not because the process was.
    EXPECT_EQ(::kill(static_cast<pid_t>(first), 0), 0) << "the first server still lives";
}

TEST_F(ComLocal, KilledOnlyClientEndsTheServer) {
    auto& a = win.Start(kClient, {});
    std::string line = a.ReadLine();
    ASSERT_EQ(line.rfind("server ", 0), 0u) << line;
    pid_t server = std::stoi(line.substr(7));
    // A killed client sends no release, so the server has to notice the loss by other means and
    // count its references down.
    a.Kill();
    EXPECT_TRUE(testsupport::WinInstance::WaitGone(server));
    EXPECT_TRUE(win.StartedServers().empty());
}

TEST_F(ComLocal, CallbackIntoTheWaitingCallerRunsOnItsThread) {
    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    // Lives on this stack, so it must outlast the references the server holds; the wait at the end
    // sees to that.
    WatchedStream stream(5000);
    LONG bytes = 0;
    // The server reads the stream while this thread waits in the call, so the reads have to come
    // back in here or neither side could go on.
    ASSERT_EQ(calc->ReadAll(&stream, &bytes), S_OK);
    EXPECT_EQ(bytes, 5000);
    EXPECT_EQ(stream.readThread.load(), GetCurrentThreadId());
    calc.Reset();
    // The server gave back the references it had to our stream.  Its release may trail the reply;
    // it runs in this apartment, so the thread pumps while it waits for it.
    MSG m;
    for (int i = 0; i < 4000 && stream.refs != 1; ++i) {
        // Looking at the queue lets waiting incoming calls run, and no message is taken out of it.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stream.refs.load(), 1);
}

TEST_F(ComLocal, ValuesTravelByTheRegisteredProxy) {
    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    LONG sum = 0;
    ASSERT_EQ(calc->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // A start value other than null shows that the call itself wrote the null.
    BSTR copy = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(calc->Echo(nullptr, &copy), S_FALSE);
    EXPECT_EQ(copy, nullptr);

    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 10);
    // The bytes run 0, 7, 14 up to 63 and differ from each other, so a lost or shifted one would
    // show in the comparison.
    for (int i = 0; i < 10; ++i)
        static_cast<uint8_t*>(bytes->pvData)[i] = static_cast<uint8_t>(i * 7);
    VARIANT in, out;
    VariantInit(&in);
    in.vt = VT_ARRAY | VT_UI1;
    in.parray = bytes;
    ASSERT_EQ(calc->Round(&in, &out), S_OK);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(out.parray->rgsabound[0].cElements, 10u);
    EXPECT_EQ(std::memcmp(out.parray->pvData, bytes->pvData, 10), 0);
    // This destroys the array behind bytes too, so it comes after the comparison.
    VariantClear(&in);
    VariantClear(&out);

    Released<IUnknown> unproxied;
    EXPECT_EQ(calc->QueryInterface(IID_IUnproxied, unproxied.out()), E_NOINTERFACE);
    Released<IRunnableObject> runnable;
    ASSERT_EQ(calc->QueryInterface(IID_IRunnableObject, runnable.out()), S_OK);
    EXPECT_TRUE(runnable->IsRunning()); // OleRun reached the server's object
    CLSID running{};
    EXPECT_EQ(runnable->GetRunningClass(&running), S_OK);
    // The class id is that of the local server, so the answer comes from the object over there.
    EXPECT_TRUE(running == CLSID_TestLocal);
}

TEST_F(ComLocal, UnnamedMappingDuplicatedIntoTheServer) {
    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    LONG pid = 0, tid = 0;
    calc->Where(&pid, &tid);
    // Without a name the server cannot open the mapping itself; a duplicated handle is its one way
    // in.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 50000, nullptr);
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<ULONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    view[0] = 1234;
    // DuplicateHandle needs this right on the process that receives the handle.
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    // The value belongs to the server's handle table. It means nothing here and is not closed
    // here.
    HANDLE there = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), mapping, process, &there, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(process);
    ULONG first = 0;
    ASSERT_EQ(calc->PeekMapping(static_cast<ULONG>(reinterpret_cast<uintptr_t>(there)), &first), S_OK);
    EXPECT_EQ(first, 1234u);
    // The server wrote 1234 + 1 into the shared memory, so it mapped the same pages and not a
    // copy.
    EXPECT_EQ(view[1], 1235u);
    // The server closed its handle: the same value is no mapping there any more.
    EXPECT_EQ(calc->PeekMapping(static_cast<ULONG>(reinterpret_cast<uintptr_t>(there)), &first), E_HANDLE);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

TEST_F(ComLocal, ServerGoneDuringAndBeforeACall) {
    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    LONG pid = 0, tid = 0;
    calc->Where(&pid, &tid);
    // The server ends inside the call, so the request went out but no reply came. The later call
    // finds no server at all and gets the other error.
    EXPECT_EQ(calc->Quit(), RPC_S_CALL_FAILED_HR);
    // Waiting for the end keeps the next call from meeting a process that is still on its way out.
    ASSERT_TRUE(testsupport::WinInstance::WaitGone(pid));
    LONG sum = 0;
    EXPECT_EQ(calc->Add(1, 1, &sum), RPC_S_SERVER_UNAVAILABLE_HR);
    // A stale class file does not stop the next activation.
    Released<ITestCalc> again;
    ASSERT_EQ(Activate(&again.p), S_OK);
    EXPECT_EQ(again->Add(1, 1, &sum), S_OK);
}

TEST_F(ComLocal, InstanceEndsTheServersStartedOnIt) {
    Released<ITestCalc> calc;
    ASSERT_EQ(Activate(&calc.p), S_OK);
    LONG pid = 0, tid = 0;
    calc->Where(&pid, &tid);
    EXPECT_EQ(win.StartedServers(), std::vector<pid_t>{pid});
    // The test still holds its object, so the server ends because of the instance and not through
    // its life count.
    win.EndAll();
    EXPECT_TRUE(testsupport::WinInstance::WaitGone(pid));
    LONG sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), RPC_S_SERVER_UNAVAILABLE_HR);
}

TEST(ComLocalFailures, ProgramThatNeverRegistersGivesExecFailure) {
    testsupport::WinInstance win;
    CoInitialize(nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                              "CLSID\\{5C2E93A3-7D44-4B1E-9A0F-3E61C0D2B701}\\LocalServer32", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // This program exits at once and registers no class, so the activation has to give up with an
    // error instead of waiting for one.
    const char* program = "/bin/true";
    // Nine characters and the terminating zero, which a REG_SZ value includes in its size.
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(program), 10);
    RegCloseKey(key);
    Released<IUnknown> none;
    EXPECT_EQ(CoCreateInstance(CLSID_TestLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, none.out()),
              CO_E_SERVER_EXEC_FAILURE);
    CoUninitialize();
}

TEST(ComServerProcess, LifeCountSuspendsClassesAndQuitsTheRegisteringThread) {
    testsupport::WinInstance win;
    CoInitialize(nullptr);
    // Declared before the pointer that refers to it, so it is still there when that is released.
    TestCalcFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_TestLocal, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    // The file is named after the class and holds the pid of the process serving it, here the
    // test's own.
    EXPECT_EQ(ReadFile(win.Path("com/classes/{5C2E93A3-7D44-4B1E-9A0F-3E61C0D2B701}")),
              std::to_string(GetCurrentProcessId()) + "\n");
    Released<IClassFactory> own;
    EXPECT_EQ(CoGetClassObject(CLSID_TestLocal, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, own.out()),
              S_OK);
    // Within the registering process the class object comes back as the very pointer, without a
    // proxy.
    EXPECT_EQ(own.p, static_cast<IClassFactory*>(&factory));
    EXPECT_EQ(CoAddRefServerProcess(), 1u);
    EXPECT_EQ(CoAddRefServerProcess(), 2u);
    EXPECT_EQ(CoReleaseServerProcess(), 1u);
    MSG m;
    // One reference is left, so nothing has been posted yet.
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    // Reaching zero posts WM_QUIT to the registering thread and withdraws the class file, so new
    // callers no longer find this process.
    EXPECT_EQ(CoReleaseServerProcess(), 0u);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_FALSE(std::ifstream(win.Path("com/classes/{5C2E93A3-7D44-4B1E-9A0F-3E61C0D2B701}")).good());
    // Suspending left the registration itself in place, so the cookie is good for one revoke and
    // unknown after it.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    // Process-wide security has to be set before the runtime settles it; after a class has been
    // registered the request comes too late.
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, 0, nullptr, 0,
                                   nullptr),
              RPC_E_TOO_LATE);
    CoUninitialize();
}

TEST(ComSecurity, CallersOfAnotherUserAreRefusedByDefault) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    testsupport::WinInstance win;
    CoInitialize(nullptr);
    TestCalcFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(CLSID_TestLocal, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    // Let the other user reach the socket: the check under test is the runtime's, not the directory's.
    std::string socket = win.Path("com/" + std::to_string(GetCurrentProcessId()));
    // Without this the file system would turn the other user away first and the test would pass
    // without reaching the runtime's check.
    testsupport::LetOtherUsersReach(socket);
    testsupport::ChildProcess other(
        [&socket] { return testsupport::CallAsOtherUser(socket, CLSID_TestInproc); });
    // An admitted call would run in this apartment: pump while waiting, so a broken check fails.
    std::optional<int> code;
    MSG m;
    // The loop tests whether a code has arrived, not its value, so an exit code of 0 ends it too.
    while (!(code = other.WaitFor(std::chrono::milliseconds(5))))
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(*code, 0);
    // The instance's own user gets its answer.
    testsupport::ChildProcess same([&socket] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address supplies the terminating zero, so the path has to be shorter than
        // sun_path.
        std::memcpy(address.sun_path, socket.c_str(), socket.size());
        // Connecting is all this child tries; 2 tells a refused connection from success.
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 2;
    });
    EXPECT_EQ(same.Wait(), 0);
    CoRevokeClassObject(cookie);
    CoUninitialize();
}

TEST(ComInit, ModelsAndCounts) {
    // The apartment belongs to the thread, so a fresh one starts uninitialised and leaves the
    // other tests' thread alone.
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // S_FALSE still counts and needs its own CoUninitialize; the refused change of model below
        // does not, so two calls balance the thread.
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // With the count back at zero the thread may pick the other model.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    }).join();
}

TEST(WinOutput, DebugTextMessageBoxAndShell) {
    testsupport::WinInstance win;
    OutputDebugStringA("first line");
    // This text brings its own line end and the first one does not, yet the log shows one line for
    // both: a missing end is added, a present one is not doubled.
    OutputDebugStringW(u"second\n");
    testing::internal::CaptureStderr();
    // Nobody is there to press a button, so the call returns IDOK at once and writes caption and
    // text to stderr and the log.
    EXPECT_EQ(MessageBoxW(nullptr, u"Database full", u"DaoWriter", MB_OK | MB_ICONERROR), IDOK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "DaoWriter: Database full\n");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    // Three lines for the two debug texts and the box; the shell notification leaves no trace in
    // the log.
    EXPECT_EQ(ReadFile(win.Path("debug.log")), "first line\nsecond\nDaoWriter: Database full\n");
}

TEST(WinInstaller, SessionProperties) {
    MSIHANDLE session = WinRtMsiCreateSession();
    ASSERT_NE(session, 0u);
    EXPECT_EQ(MsiSetPropertyA(session, "DBINSTALLNAME", "/opt/talvex/log.mdb"), ERROR_SUCCESS);
    WCHAR small[5];
    DWORD length = 5;
    EXPECT_EQ(MsiGetPropertyW(session, u"DBINSTALLNAME", small, &length), static_cast<UINT>(ERROR_MORE_DATA));
    // The needed length is reported without the terminating zero: the path has 19 characters, so a
    // buffer of 20 would do.
    EXPECT_EQ(length, 19u);
    char value[64];
    // The length is the buffer size going in and the text length coming out, so it is set again
    // before the next call.
    length = sizeof value;
    ASSERT_EQ(MsiGetPropertyA(session, "DBINSTALLNAME", value, &length), ERROR_SUCCESS);
    EXPECT_EQ(std::string(value), "/opt/talvex/log.mdb");
    length = sizeof value;
    // An unset property is not an error but an empty text.
    EXPECT_EQ(MsiGetPropertyA(session, "dbinstallname", value, &length), ERROR_SUCCESS);
    EXPECT_EQ(length, 0u); // names compare exactly
    EXPECT_EQ(MsiCloseHandle(session), ERROR_SUCCESS);
    EXPECT_EQ(MsiGetPropertyA(session, "DBINSTALLNAME", value, &length),
              static_cast<UINT>(ERROR_INVALID_HANDLE));
}

TEST(WinInstaller, MsiactionRunsACustomActionWithTheProperties) {
    testsupport::WinInstance win;
    const std::string tool = std::string(TALVEX_BIN_DIR) + "/msiaction";
    auto run =
        testsupport::RunProcess({tool, kLibrary, "TestAction", "DBINSTALLNAME=/srv/log.mdb", "OTHER=x"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "result 0\n");
    // The action logs the one property it reads; "OTHER" was passed along and does not appear.
    EXPECT_EQ(ReadFile(win.Path("debug.log")), "DBINSTALLNAME=/srv/log.mdb\n");
    // Without the property the action itself fails: the tool prints the result 1603 and exits with
    // 1.
    run = testsupport::RunProcess({tool, kLibrary, "TestAction"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "result 1603\n");
    // Exit code 2 marks calls the tool cannot carry out, an action the library lacks or a property
    // without a name, as opposed to an action that ran and failed.
    EXPECT_EQ(testsupport::RunProcess({tool, kLibrary, "NoSuchAction"}).exitCode, 2);
    EXPECT_EQ(testsupport::RunProcess({tool, kLibrary, "TestAction", "=novalue"}).exitCode, 2);
}

} // namespace
