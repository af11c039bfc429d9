// LogProxy carries the logging and quarantine interfaces between apartments: every argument
// arrives as it was sent (null texts stay null), an interface argument is usable in the callee,
// and the result comes back.
#include "logcommon/log_interfaces.h"
#include "testsupport/win_instance.h"
#include "winrt/winuser.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace {

using namespace logcommon;

// Makes wide text printable for the expected lines. Null becomes "(null)", so it can be told from
// an empty text, and characters from 0x80 up become '?'.
std::string Narrow(const WCHAR* text) {
    if (!text) {
        return "(null)";
    }
    std::string out;
    for (; *text; ++text) {
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return out;
}

// Notes each call as one line.
class Recorder final : public IKVGDataLog,
                       public IKVGDataLogKeyed,
                       public IKVGLogControl,
                       public IKVGQuarantineVirus,
                       public IKVGQuarantineVirus2 {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        // Each interface is a separate base with its own address, so every branch casts to the one
        // asked for; a bare this would not do. IUnknown always goes through IKVGDataLog, since COM
        // identifies an object by a single IUnknown pointer.
        if (iid == IID_IUnknown || iid == IID_IKVGDataLog) {
            *object = static_cast<IKVGDataLog*>(this);
        } else if (iid == IID_IKVGDataLogKeyed) {
            *object = static_cast<IKVGDataLogKeyed*>(this);
        } else if (iid == IID_IKVGLogControl) {
            *object = static_cast<IKVGLogControl*>(this);
        } else if (iid == IID_IKVGQuarantineVirus) {
            *object = static_cast<IKVGQuarantineVirus*>(this);
        } else if (iid == IID_IKVGQuarantineVirus2) {
            *object = static_cast<IKVGQuarantineVirus2*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++count_; }
    // Reaching zero deletes nothing, because the recorder is a member of the fixture.
    ULONG Release() override { return --count_; } // owned by its thread

    HRESULT LogExchange(DATE time, const WCHAR* machine, LONG level, const WCHAR* title,
                        const WCHAR* description) override {
        // std::to_string prints a double with six decimals, so 45000.25 is expected as
        // 45000.250000.
        return Note("LogExchange " + std::to_string(time) + " " + Narrow(machine) + " " +
                    std::to_string(level) + " " + Narrow(title) + " " + Narrow(description));
    }
    HRESULT SetComponent(const WCHAR* name, const WCHAR* version) override {
        return Note("SetComponent " + Narrow(name) + " " + Narrow(version));
    }
    HRESULT LogTrace(DATE time, const WCHAR* machine, LONG thread, const WCHAR* file, LONG line,
                     const WCHAR* function, const WCHAR* text) override {
        return Note("LogTrace " + std::to_string(time) + " " + Narrow(machine) + " " +
                    std::to_string(thread) + " " + Narrow(file) + " " + std::to_string(line) + " " +
                    Narrow(function) + " " + Narrow(text));
    }
    HRESULT BeginTransaction(LONG key) override { return Note("Begin " + std::to_string(key)); }
    HRESULT EndTransaction(LONG key) override { return Note("End " + std::to_string(key)); }
    HRESULT KeepTransaction(LONG key) override { return Note("Keep " + std::to_string(key)); }
    HRESULT LogExchange(ULONGLONG id, ULONGLONG n, DATE time, const WCHAR* machine, LONG level,
                        const WCHAR* title, const WCHAR* description) override {
        // The five arguments select the call without a key, which leaves its line in last. The key
        // is then put in front, giving for example "7#1 LogExchange ...", so both forms share one
        // layout.
        LogExchange(time, machine, level, title, description);
        return Note(Key(id, n) + last);
    }
    HRESULT LogTrace(ULONGLONG id, ULONGLONG n, DATE time, const WCHAR* machine, LONG thread,
                     const WCHAR* file, LONG line, const WCHAR* function, const WCHAR* text) override {
        LogTrace(time, machine, thread, file, line, function, text);
        return Note(Key(id, n) + last);
    }
    HRESULT BeginTransaction(ULONGLONG id, ULONGLONG n, LONG key) override {
        return Note(Key(id, n) + "Begin " + std::to_string(key));
    }
    HRESULT EndTransaction(ULONGLONG id, ULONGLONG n, LONG key) override {
        return Note(Key(id, n) + "End " + std::to_string(key));
    }
    HRESULT KeepTransaction(ULONGLONG id, ULONGLONG n, LONG key) override {
        return Note(Key(id, n) + "Keep " + std::to_string(key));
    }
    HRESULT SetLogDatabase(const WCHAR* path) override { return Note("SetLogDatabase " + Narrow(path)); }
    HRESULT LogVirus(const WCHAR* number, const WCHAR* virus, const WCHAR* file, int16_t action,
                     IUnknown* data, const WCHAR* location, const WCHAR* sender,
                     const WCHAR* owner) override {
        // The data object is the caller's stream: read back through its proxy.
        IStream* stream = nullptr;
        std::string bytes = "no stream";
        // A null data pointer, or one that is not a stream, leaves "no stream" in the line.
        if (data && SUCCEEDED(data->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) {
            LARGE_INTEGER zero{};
            // The caller's position is still behind the bytes it wrote, so without going back to
            // the start the read would find nothing.
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            char buffer[64] = {};
            ULONG got = 0;
            stream->Read(buffer, sizeof buffer - 1, &got);
            // The length comes from got, so the text does not depend on a terminator.
            bytes = std::string(buffer, got);
            // Gives back the reference from QueryInterface; data itself belongs to the caller and
            // is left alone.
            stream->Release();
        }
        return Note("LogVirus " + Narrow(number) + " " + Narrow(virus) + " " + Narrow(file) + " " +
                    std::to_string(action) + " " + bytes + " " + Narrow(location) + " " + Narrow(sender) +
                    " " + Narrow(owner));
    }
    HRESULT LogVirusByExtent(const WCHAR* file, LONG offset) override {
        return Note("LogVirusByExtent " + Narrow(file) + " " + std::to_string(offset));
    }

    // Written on the owner's thread and read by the test after the call has returned. The calls
    // are synchronous, so no lock is used.
    std::string last;

  private:
    static std::string Key(ULONGLONG id, ULONGLONG n) {
        return std::to_string(id) + "#" + std::to_string(n) + " ";
    }
    HRESULT Note(std::string line) {
        last = std::move(line);
        // S_FALSE is a success code other than S_OK, so a proxy that answered S_OK by itself would
        // be noticed.
        return S_FALSE; // results come back as they are
    }
    ULONG count_ = 1;
};

// Sets up two apartments: owner_ runs the one in which recorder_ lives, and the test thread holds
// only object_, obtained by unmarshalling. Each call in a test therefore crosses from one thread
// to the other and back.
class LogProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        // The proxy library has to be registered before the interface is marshalled below.
        ASSERT_TRUE(win_.RegisterServer(std::string(TALVEX_BIN_DIR) + "/LogProxy.so"));
        std::promise<std::pair<IStream*, DWORD>> handedOver;
        owner_ = std::thread([&] {
            CoInitialize(nullptr);
            IStream* stream = nullptr;
            // An interface pointer must not be used directly in another apartment; the stream
            // carries it over in marshalled form.
            CoMarshalInterThreadInterfaceInStream(IID_IUnknown, static_cast<IKVGDataLog*>(&recorder_),
                                                  &stream);
            // Set only after marshalling, so the waiting test thread receives a finished stream.
            // The thread id goes along because TearDown needs it to stop the loop.
            handedOver.set_value({stream, GetCurrentThreadId()});
            MSG m;
            // Keeps the apartment able to answer: calls from the test thread are served while this
            // thread waits for messages. The loop ends when WM_QUIT makes GetMessageW return 0.
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
            }
            CoUninitialize();
        });
        // Blocks until the owner has handed over its stream and thread id.
        auto [stream, thread] = handedOver.get_future().get();
        ownerThread_ = thread;
        CoInitialize(nullptr);
        // This call also releases the stream, so nobody else may.
        ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&object_)),
                  S_OK);
    }
    // The order matters. The proxy is released while the owner still handles messages, as the
    // release may have to reach its apartment; only then is the loop told to quit and the thread
    // joined.
    void TearDown() override {
        // Still null if unmarshalling failed in SetUp.
        if (object_) {
            object_->Release();
        }
        PostThreadMessageW(ownerThread_, WM_QUIT, 0, 0);
        owner_.join();
        CoUninitialize();
    }
    // Asks the proxy for another interface and checks that the answer is not the recorder's own
    // address, which would mean that calls skip marshalling. The caller owns the returned
    // reference and must release it.
    template <class I> I* As(REFIID iid) {
        I* p = nullptr;
        EXPECT_EQ(object_->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        EXPECT_NE(static_cast<void*>(p), static_cast<void*>(static_cast<IKVGDataLog*>(&recorder_)))
            << "a proxy, not the object";
        return p;
    }

    // Declared first and so destroyed last, after the recorder.
    testsupport::WinInstance win_;
    Recorder recorder_;
    std::thread owner_;
    DWORD ownerThread_ = 0;
    IUnknown* object_ = nullptr;
};

TEST_F(LogProxy, LoggingCallsArriveWithEveryArgument) {
    IKVGDataLog* log = As<IKVGDataLog>(IID_IKVGDataLog);
    ASSERT_NE(log, nullptr);
    // A null description here and an empty version in the next call must stay distinct: one
    // arrives as "(null)", the other leaves just the blank before it.
    EXPECT_EQ(log->LogExchange(45000.25, u"SRV1", 102, u"Title", nullptr), S_FALSE);
    EXPECT_EQ(recorder_.last, "LogExchange 45000.250000 SRV1 102 Title (null)");
    EXPECT_EQ(log->SetComponent(u"Scanner", u""), S_FALSE);
    EXPECT_EQ(recorder_.last, "SetComponent Scanner ");
    // The negative line number shows that the sign survives the crossing.
    EXPECT_EQ(log->LogTrace(1.5, u"M", 77, u"scan.cpp", -3, u"Run", u"text"), S_FALSE);
    EXPECT_EQ(recorder_.last, "LogTrace 1.500000 M 77 scan.cpp -3 Run text");
    log->BeginTransaction(5);
    EXPECT_EQ(recorder_.last, "Begin 5");
    log->EndTransaction(-6);
    EXPECT_EQ(recorder_.last, "End -6");
    log->KeepTransaction(7);
    EXPECT_EQ(recorder_.last, "Keep 7");
    // Gives back the reference from As; object_ keeps the proxy usable for the next interface.
    log->Release();

    IKVGLogControl* control = As<IKVGLogControl>(IID_IKVGLogControl);
    ASSERT_NE(control, nullptr);
    control->SetLogDatabase(u"/logs/log.mdb");
    EXPECT_EQ(recorder_.last, "SetLogDatabase /logs/log.mdb");
    control->Release();
}

TEST_F(LogProxy, KeyedLoggingCallsCarryTheirKeyFirst) {
    IKVGDataLogKeyed* log = As<IKVGDataLogKeyed>(IID_IKVGDataLogKeyed);
    ASSERT_NE(log, nullptr);
    // Uses all 64 bits, including the highest, so an id cut to 32 bits or treated as signed would
    // print differently.
    const ULONGLONG id = 0xFEDCBA9876543210ull;
    EXPECT_EQ(log->LogExchange(id, 1, 45000.25, u"SRV1", 102, u"Title", u"d"), S_FALSE);
    EXPECT_EQ(recorder_.last, std::to_string(id) + "#1 LogExchange 45000.250000 SRV1 102 Title d");
    // The null file sits between other arguments, so the ones after it show whether its absence
    // was carried in place.
    EXPECT_EQ(log->LogTrace(id, 2, 1.5, u"M", 77, nullptr, 9, u"Run", u"text"), S_FALSE);
    EXPECT_EQ(recorder_.last, std::to_string(id) + "#2 LogTrace 1.500000 M 77 (null) 9 Run text");
    log->BeginTransaction(id, 3, 5);
    EXPECT_EQ(recorder_.last, std::to_string(id) + "#3 Begin 5");
    log->EndTransaction(id, 4, -6);
    EXPECT_EQ(recorder_.last, std::to_string(id) + "#4 End -6");
    // Three different small numbers, so swapped arguments would change the line.
    log->KeepTransaction(1, 5, 7);
    EXPECT_EQ(recorder_.last, "1#5 Keep 7");
    log->Release();
}

TEST_F(LogProxy, QuarantineCallsCarryTheDataStream) {
    IKVGQuarantineVirus* quarantine = As<IKVGQuarantineVirus>(IID_IKVGQuarantineVirus);
    ASSERT_NE(quarantine, nullptr);
    IStream* data = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &data), S_OK);
    ULONG written = 0;
    // Leaves the stream's position at 8, after the text; the recorder rewinds it through the
    // proxy.
    data->Write("infected", 8, &written);
    EXPECT_EQ(quarantine->LogVirus(u"Q1", u"EICAR", u"a.com", 3, data, u"loc", nullptr, u"CN=Ann"), S_FALSE);
    EXPECT_EQ(recorder_.last, "LogVirus Q1 EICAR a.com 3 infected loc (null) CN=Ann");
    // Without a data object the recorder notes "no stream", and the three empty texts leave three
    // blanks at the end of the line.
    EXPECT_EQ(quarantine->LogVirus(u"Q2", u"V", u"f", -1, nullptr, u"", u"", u""), S_FALSE);
    EXPECT_EQ(recorder_.last, "LogVirus Q2 V f -1 no stream   ");
    data->Release();
    quarantine->Release();

    IKVGQuarantineVirus2* byExtent = As<IKVGQuarantineVirus2>(IID_IKVGQuarantineVirus2);
    ASSERT_NE(byExtent, nullptr);
    // 65536 does not fit in 16 bits; an offset cut to a word would arrive as 0.
    byExtent->LogVirusByExtent(u"/q/extent3.qtn", 65536);
    EXPECT_EQ(recorder_.last, "LogVirusByExtent /q/extent3.qtn 65536");
    byExtent->Release();
}

} // namespace
