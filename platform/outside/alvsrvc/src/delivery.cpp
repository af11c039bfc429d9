// The service's devices.
#include "delivery.h"

#include "recipients.h"
#include "service_keys.h"
#include "notesrt/compound.h"
#include "notesrt/init.h"
#include "notesrt/mail.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/ostime.h"
#include "notesrt/ostrans.h"
#include "winrt/eventlog.h"
#include "winrt/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace alvsrvc {
namespace {

// Carries one message to one recipient and reports the result as a text, not as an error code.
// ReadSettings fetches the mail instance and the alert folder from the registry; Deliver then uses
// them with the recipient's Type to choose a Notes memo, a numbered alert file or an event log
// record. A registry value that is missing or not a text reads as empty, and the memo and file
// senders report that as not configured. The Notes runtime, once started, is remembered for the
// whole process, so later memos reuse it.
std::string ReadText(HKEY key, const char* name) {
    char buffer[1024] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::string(buffer, strnlen(buffer, size));
}

// UTF-8 to LMBCS, cut to what one item takes.
std::string Lmbcs(const std::string& text) {
    std::string out(60000, '\0');
    // The limit is applied before the cast, or a text of 70000 bytes would wrap to 4464 in a WORD.
    // 20000 bytes in leave three bytes out for each, and the 60000 still fit a WORD.
    WORD length = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.data(),
                              static_cast<WORD>(std::min<size_t>(text.size(), 20000)), out.data(),
                              static_cast<WORD>(out.size()));
    out.resize(length);
    return out;
}

// The runtime is taken once per instance; the hooks of the instance stay out of this process.
STATUS UseInstance(const std::string& notesIni) {
    static std::string current;
    if (current == notesIni)
        return NOERROR;
    NotesDeferAddins(TRUE);
    // The runtime takes the path of its ini file as an argument that begins with "=".
    std::string arg = "=" + notesIni;
    char program[] = "alvsrvc";
    char* argv[] = {program, arg.data(), nullptr};
    STATUS status = NotesInitExtended(2, argv);
    // Remembered only on success, so the next memo tries again after a failed start.
    if (status == NOERROR)
        current = notesIni;
    return status;
}

constexpr FONTID kBodyFont = MAKE_FONTID(4, 0, 0, 10); // the memo face, black, 10 points

// The message text as the memo's rich-text Body, a paragraph per line.
STATUS AddBody(NOTEHANDLE memo, const std::string& text) {
    DHANDLE compound = NULLHANDLE;
    STATUS status = CompoundTextCreate(memo, "Body", &compound);
    if (status != NOERROR)
        return status;
    std::string body = Lmbcs(text);
    status = CompoundTextAddTextExt(compound, STYLE_ID_DEFAULT, kBodyFont, body.data(),
                                    static_cast<DWORD>(body.size()), "\n", COMP_PRESERVE_LINES, nullptr);
    // Runs even when adding the text failed, so the context is ended either way; the error from
    // adding is the one reported.
    STATUS closed = CompoundTextClose(compound, nullptr, nullptr, nullptr, 0);
    return status != NOERROR ? status : closed;
}

std::string Failed(const char* what, STATUS status) {
    // Longer texts are cut to the buffer. A status of 259 for mail.box reads "failed: mail.box
    // (status 0x0103)".
    char text[80];
    std::snprintf(text, sizeof text, "failed: %s (status 0x%04X)", what, status);
    return text;
}

std::string MailMemo(const AlertMessage& message, const std::string& recipient, const std::string& notesIni) {
    // The recipient and the configuration are checked first, so a memo that cannot be sent does
    // not start the runtime.
    std::string to = RecipientItem(recipient, "Recipient");
    if (to.empty())
        return "failed: no Recipient";
    if (notesIni.empty())
        return "failed: no mail instance configured";
    if (STATUS status = UseInstance(notesIni); status != NOERROR)
        return Failed("the mail instance", status);
    DBHANDLE box = NULLHANDLE;
    if (STATUS status = NSFDbOpen("mail.box", &box); status != NOERROR)
        return Failed("mail.box", status);
    NOTEHANDLE memo = NULLHANDLE;
    // From here on there is no early return: status carries the first error, every later step is
    // skipped once it is set, and the code still reaches the closing calls.
    STATUS status = MailCreateMessage(box, &memo);
    std::string from = RecipientItem(recipient, "From");
    // Captures status by reference, which is how one failed item stops the rest.
    auto text = [&](const char* item, const std::string& value) {
        std::string l = Lmbcs(value);
        if (status == NOERROR)
            status = NSFItemSetText(memo, item, l.data(), static_cast<WORD>(l.size()));
    };
    auto list = [&](const char* item, const std::string& value) {
        std::string l = Lmbcs(value);
        if (status == NOERROR)
            status = NSFItemCreateTextList(memo, item, l.data(), static_cast<WORD>(l.size()));
    };
    text("Form", "Memo");
    list("SendTo", to);
    // SendTo is what the reader sees; the mail router takes the addresses from this item.
    list(MAIL_RECIPIENTS_ITEM, to);
    text("From", from.empty() ? "Alvend" : from);
    text("Subject", MemoSubject(message, recipient));
    if (status == NOERROR)
        status = AddBody(memo, message.text);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    if (status == NOERROR)
        status = NSFItemSetTime(memo, "PostedDate", &now);
    if (status == NOERROR)
        status = NSFItemSetTime(memo, "ComposedDate", &now);
    // Up to here the memo exists only in memory; this call stores it in mail.box, where the router
    // picks it up.
    if (status == NOERROR)
        status = NSFNoteUpdate(memo, 0);
    // The handle is null when the memo could not be created. The note is closed before the
    // database that holds it.
    if (memo != NULLHANDLE)
        NSFNoteClose(memo);
    NSFDbClose(box);
    return status == NOERROR ? "delivered" : Failed("the memo", status);
}

// "<dir>/<n>.ALR" with the next number free, created exclusively so no file is replaced.
std::string WriteAlertFile(const AlertMessage& message, const std::string& dir) {
    if (dir.empty())
        return "failed: no alert folder configured";
    std::string content = "[CentralAlert]\r\nPriority=" + std::to_string(message.priority) + "\r\n";
    for (const auto& [name, value] : message.fields)
        content += name + "=" + value + "\r\n";
    std::string body = message.text;
    // Line breaks become blanks so the text stays on the one Message line and cannot add lines of
    // its own to the file; \r\n turns into two blanks.
    for (char& c : body) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    content += "Message=" + body + "\r\n";
    // The limit keeps the number at eight digits, so "/00000001.ALR" with its zero takes 14 of the
    // 16 characters.
    for (unsigned n = 1; n < 100000000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "/%08u.ALR", n);
        // O_EXCL makes the test for a free name and the creation one step, so two writers cannot
        // get the same number.
        int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        // Only a name already taken moves on to the next number; another error, such as a missing
        // folder, would repeat for each of them.
        if (fd < 0)
            return std::string("failed: ") + std::strerror(errno);
        bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        ::close(fd);
        // A partial file is removed, which also frees its number.
        if (!ok) {
            ::unlink((dir + name).c_str());
            return "failed: short write";
        }
        return "delivered";
    }
    return "failed: no free name";
}

std::string LogRecord(const AlertMessage& message) {
    HANDLE log = RegisterEventSourceA(nullptr, kServiceName);
    if (!log)
        return "failed: no event log";
    LPCSTR strings[] = {message.text.c_str()}; // the narrow calls take UTF-8
    // Priority 3 and above is an error, 2 a warning, and 0 or 1 information.
    WORD type = message.priority >= 3   ? EVENTLOG_ERROR_TYPE
                : message.priority >= 2 ? EVENTLOG_WARNING_TYPE
                                        : EVENTLOG_INFORMATION_TYPE;
    // A TRAPID that is missing or does not begin with a number gives event id 0.
    DWORD id = static_cast<DWORD>(std::strtoul(message.Field("TRAPID").c_str(), nullptr, 10));
    BOOL ok = ReportEventA(log, type, 0, id, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
    return ok ? "delivered" : "failed: the event log refused it";
}

} // namespace

ServiceSettings ReadSettings() {
    ServiceSettings settings;
    HKEY key = nullptr;
    // Without the key both settings stay empty; Logging recipients need neither and still work.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return settings;
    settings.notesIni = ReadText(key, kNotesIniValue);
    settings.alertDir = ReadText(key, kAlertDirValue);
    RegCloseKey(key);
    return settings;
}

std::string MemoSubject(const AlertMessage& message, const std::string& recipient) {
    std::string subject = RecipientItem(recipient, "Subject");
    if (!subject.empty())
        return subject;
    // The first sentence of the first line, and no more than a subject line takes.
    std::string first = message.text.substr(0, message.text.find_first_of("\r\n"));
    // The blank after the dot is required, so a dot inside a host name does not end the sentence.
    // "Disk full. Check it." has its dot at 9 and is cut to the 10 characters "Disk full."; with
    // TRAPID 12 the subject is "Alert 12: Disk full."
    if (size_t end = first.find(". "); end != std::string::npos)
        first.resize(end + 1);
    return "Alert " + message.Field("TRAPID") + ": " + first.substr(0, 200);
}

// Type is compared exactly, with regard to case; an empty or unknown one sends nothing and is
// reported as not deliverable.
Delivery Deliver(const AlertMessage& message, const std::string& recipient, const ServiceSettings& settings) {
    Delivery d{RecipientItem(recipient, "Type"), RecipientItem(recipient, "Recipient"), {}};
    if (d.type == "E-Mail")
        d.outcome = MailMemo(message, recipient, settings.notesIni);
    else if (d.type == "CentralizedAlert")
        d.outcome = WriteAlertFile(message, settings.alertDir);
    else if (d.type == "Logging")
        d.outcome = LogRecord(message);
    else
        d.outcome = "not deliverable here";
    return d;
}

} // namespace alvsrvc
