// The trace log file of the configuration programs.
#include "CTraceLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Bounds only the columns drawn by LinePrefix. The counter m_nIndent may run higher, so matching
// block ends still bring it back down.
constexpr int32_t kMaxIndent = 1023;
constexpr const char* kLineEnd = "\r\n";

// localtime_r fills the caller's own struct, so log objects used on different threads share no
// static time buffer.
tm LocalNow() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local;
}

// "Sun Dec 27 18:48:37 2026": English names whatever the locale.
std::string TimeText() {
    // Both tables are indexed directly by tm_wday (0 is Sunday) and tm_mon (0 is January), so
    // their order must stay as it is.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tm t = LocalNow();
    char buf[32];
    snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", kDays[t.tm_wday], kMonths[t.tm_mon], t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buf;
}

// The length of text without a UTF-8 sequence that a cut left incomplete at its end.
size_t WholeCharacters(const char* text, size_t length) {
    // Steps back over at most three continuation bytes to the lead byte, then compares the length
    // that byte announces with what is there. For a text ending in E2 82, start stops one before
    // the end, E2 needs 3 bytes but has 2, and the result drops both. With E2 82 AC the need is
    // met and the length stays.
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && length - start < 3) {
        --start;
    }
    if (start == 0) {
        return length;
    }
    unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > length - start + 1 ? start - 1 : length;
}

// Opens the file, writes the whole record with one call and closes it again: no handle is held
// between records, and the record costs no stdio buffer.  False when the file cannot be opened.
bool WriteWhole(const std::string& path, const std::string& text, bool truncate = false) {
    // O_APPEND places each write at the current end of the file, even when another process has
    // written in between. O_TRUNC takes its place only when a log is started afresh.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0666);
    if (fd < 0) {
        return false;
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take only part of the data or be interrupted by a signal, so the loop advances
        // by what was taken and repeats after EINTR.
        ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    close(fd);
    return true;
}

} // namespace

CTraceLog::CTraceLog(const CTraceLevels& levels) : m_levels(levels) {}

CTraceLog::~CTraceLog() {
    // During destruction the call resolves to this class's Close, even when a derived class
    // overrides it. It adds the end banner only if the log is still open.
    Close();
}

const char* CTraceLog::Marker(int32_t nLevel) const {
    // By exact value, in the order of the table: the wizard's levels overlap by bits, not by value.
    const std::pair<int32_t, const char*> table[] = {
        {m_levels.enter, "> "}, {m_levels.leave, "< "},    {m_levels.function, "F "},
        {m_levels.debug, "D "}, {m_levels.info, "I "},     {m_levels.warning, "W "},
        {m_levels.error, "E "}, {m_levels.critical, "! "}, {TRACE_ALL, "A "}};
    for (const auto& [level, marker] : table) {
        if (level == nLevel) {
            return marker;
        }
    }
    // A combined value such as 3 matches no entry. Two blanks keep the columns aligned with the
    // two-character markers.
    return "  ";
}

// Builds the prefix in the member m_strPrefix and returns a pointer into it, so the next call
// overwrites the text. Callers that already hold m_lock may call it because the mutex is
// recursive.
const char* CTraceLog::LinePrefix(int32_t nLevel) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const char* name = m_strSourceName.c_str();
    if (const char* slash = strrchr(name, '\\')) {
        name = slash + 1;
    }
    char head[64];
    snprintf(head, sizeof head, "[%04d]", m_nSourceLine);
    tm t = LocalNow();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d/%02d %02d:%02d:%02d ", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
             t.tm_sec);
    m_strPrefix = Marker(nLevel);
    size_t nameLength = strlen(name);
    // Right-aligns the name in 15 columns: a name of 7 characters gets 8 blanks in front. Longer
    // names are kept whole and push the rest of the line to the right.
    if (nameLength < 15) {
        m_strPrefix.append(15 - nameLength, ' ');
    }
    m_strPrefix += name;
    m_strPrefix += head;
    m_strPrefix += stamp;
    int32_t indent = m_nIndent < 0 ? 0 : m_nIndent > kMaxIndent ? kMaxIndent : m_nIndent;
    const char bar = m_bBoxChars ? '\xB3' : '|';
    for (int32_t column = 0; column < indent; ++column) {
        // With a step of 4 and an indent of 8, bars stand in columns 0 and 4 and blanks elsewhere.
        // The test for a positive step also prevents a division by zero.
        m_strPrefix += (m_nIndentStep > 0 && column % m_nIndentStep == 0) ? bar : ' ';
    }
    return m_strPrefix.c_str();
}

void CTraceLog::CheckSize() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CheckSizeLocked();
}

// The caller holds m_lock. A negative limit turns the check off; otherwise a file already above
// the limit is deleted and the next write creates a new one. The record about to be written is not
// counted, so the file can exceed the limit by that record.
void CTraceLog::CheckSizeLocked() {
    if (m_nMaxSize < 0) {
        return;
    }
    struct stat st {};
    if (stat(m_strFilePath.c_str(), &st) == 0 && st.st_size > m_nMaxSize) {
        remove(m_strFilePath.c_str());
    }
}

// The caller holds m_lock and has already tested the level. The size check comes before the write,
// so the new record survives when the old file is deleted.
void CTraceLog::WriteRecordLocked(int32_t nLevel, const char* pszLead, const char* pszText) {
    CheckSizeLocked();
    std::string record = LinePrefix(nLevel);
    record += pszLead;
    record += pszText ? pszText : "";
    record += kLineEnd;
    WriteWhole(m_strFilePath, record);
}

void CTraceLog::LogString(const char* pszText, int32_t nLevel) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (Wanted(nLevel)) {
        WriteRecordLocked(nLevel, "", pszText);
    }
}

// Bypasses the level mask, the prefix and the size check; a null text gives an empty line.
void CTraceLog::LogRaw(const char* pszText) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    WriteWhole(m_strFilePath, std::string(pszText ? pszText : "") + kLineEnd);
}

void CTraceLog::Banner(const char* pszLead, const char* pszTail, bool bTruncate, bool bExtraLine) {
    std::string stamp = TimeText();
    CheckSizeLocked();
    std::string banner = std::string(pszLead) + stamp + pszTail + kLineEnd + (bExtraLine ? kLineEnd : "");
    WriteWhole(m_strFilePath, banner, bTruncate);
}

// Open and Close only pair the banners: records are written whether or not the log is open,
// because every write opens the file itself. A second Open without a Close does nothing, so it
// cannot truncate the file again.
void CTraceLog::Open(bool bTruncate) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bOpen) {
        return;
    }
    m_bOpen = true;
    const std::string dashes(46, '-');
    Banner((dashes + " Log begins on ").c_str(), (" " + dashes).c_str(), bTruncate, false);
}

void CTraceLog::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bOpen) {
        return;
    }
    m_bOpen = false;
    // One dash more on each side than in Open makes up for the shorter wording, so both banners
    // are 132 characters wide.
    const std::string dashes(47, '-');
    Banner((dashes + " Log ends on ").c_str(), (" " + dashes).c_str(), false, true);
}

void CTraceLog::HexDump(const void* pData, uint32_t dwLength, int32_t nLevel) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (pData == nullptr || !Wanted(nLevel)) {
        return;
    }
    // Checked once, before the file is opened, so that rows of one dump are not deleted halfway
    // through it.
    CheckSizeLocked();
    FILE* file = fopen(m_strFilePath.c_str(), "ab");
    if (file == nullptr) {
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char* bytes = static_cast<const unsigned char*>(pData);
    for (uint32_t offset = 0; offset < dwLength; offset += 20) {
        // A row has 20 groups of 3 characters, then 20 text characters and the terminator: 60 + 20
        // + 1 = 81. It starts out filled with placeholders, so a last row of 5 bytes keeps 15 "--
        // " groups and 15 dots.
        char row[81];
        for (int k = 0; k < 20; ++k) {
            memcpy(row + 3 * k, "-- ", 3);
            row[60 + k] = '.';
        }
        row[80] = 0;
        for (uint32_t k = 0; k < 20 && offset + k < dwLength; ++k) {
            unsigned char b = bytes[offset + k];
            // Byte 0x41 at k = 2 puts '4' in column 6, '1' in column 7 and 'A' in column 62.
            row[3 * k] = kHex[b >> 4];
            row[3 * k + 1] = kHex[b & 15];
            row[60 + k] = (b < 32 || b >= 128) ? '.' : static_cast<char>(b);
        }
        fprintf(file, "%s%s%s", LinePrefix(nLevel), row, kLineEnd);
        fflush(file);
    }
    fclose(file);
}

void CTraceLog::BlockBegin(const char* pszText, int32_t nLevel) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!Wanted(nLevel)) {
        return;
    }
    CheckSizeLocked();
    // Assembled here instead of through WriteRecordLocked because the result of the write is
    // needed: the indent grows only if the file could be opened.
    std::string record = LinePrefix(nLevel);
    record += m_bBoxChars ? "\xDA\xC4\xC4" : "+-  ";
    record += pszText ? pszText : "";
    record += kLineEnd;
    if (!WriteWhole(m_strFilePath, record)) {
        return;
    }
    // Raised after the write, so the opening line itself stays at the outer level. BlockEnd must
    // pass the mask just as this call did, or the indent drifts.
    m_nIndent += m_nIndentStep;
}

void CTraceLog::BlockEnd(const char* pszText, int32_t nLevel) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!Wanted(nLevel)) {
        return;
    }
    // Lowered before the write, so the closing line aligns with its opening line. With a step of
    // 4, an indent of 8 becomes 4, and 4 or less becomes 0.
    m_nIndent = m_nIndent > m_nIndentStep ? m_nIndent - m_nIndentStep : 0;
    WriteRecordLocked(nLevel, m_bBoxChars ? "\xC0\xC4\xC4" : "+-  ", pszText);
}

void CTraceLog::LogParamLocked(int32_t nLevel, const char* pszFormat, va_list args) {
    if (!Wanted(nLevel)) {
        return;
    }
    // The limit applies to the format, not to the expanded text; a null or longer format is
    // replaced by the fixed warning.
    if (pszFormat == nullptr || strlen(pszFormat) > kMaxFormat) {
        WriteRecordLocked(nLevel, "",
                          "WARNING: logParam() text length exceeds buffer size could not output text");
        return;
    }
    char buffer[kParamBuffer];
    // vsnprintf returns the length the full text would need, so 1224 or more means it was cut to
    // 1223 bytes. If the last of these is a lone C3, the text is ended one byte earlier, at 1222.
    int written = vsnprintf(buffer, sizeof buffer, pszFormat, args);
    if (written < 0) {
        buffer[0] = 0;
    } else if (static_cast<size_t>(written) >= sizeof buffer) {
        // Cut, but never inside a character.
        buffer[WholeCharacters(buffer, sizeof buffer - 1)] = 0;
    }
    WriteRecordLocked(nLevel, "", buffer);
}

// Uses the source name and line already in the members, such as those left by the last LogAt.
void CTraceLog::logParam(int32_t nLevel, const char* pszFormat, ...) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    va_list args;
    va_start(args, pszFormat);
    LogParamLocked(nLevel, pszFormat, args);
    va_end(args);
}

void CTraceLog::LogAt(const char* pszSource, int32_t nLine, int32_t nLevel, const char* pszFormat, ...) {
    // Most records are dropped by the mask: they cost no lock and no copy of the source name.
    if (!Wanted(nLevel)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strSourceName = pszSource ? pszSource : "";
    m_nSourceLine = nLine;
    va_list args;
    va_start(args, pszFormat);
    LogParamLocked(nLevel, pszFormat, args);
    va_end(args);
}
