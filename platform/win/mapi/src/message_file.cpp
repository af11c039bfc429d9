/*
 * Turns a message into one string of bytes and back, and keeps that string in a file. After a
 * fixed opening text come the message's own properties, then the recipients and the attachments,
 * each list led by its count. Encoder and decoder walk these parts in the same order, so a change
 * to one needs the same change in the other. Decoding gives either the complete message or
 * nothing, and a failed write leaves the earlier file as it was.
 */
#include "winmapi/message_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace winmapi {
namespace {

constexpr std::string_view kMagic = "TMSG1\n";
// Far beyond any message of the desktop; a count above it is a damaged file.
constexpr uint32_t kMaxCount = 1u << 20;

// Lowest byte first whatever the machine's own order: 0x0102 is written as 02 01 00 00.
void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes the count, then tag, length and data of each value; a subject "Hi" takes 4 + 4 + 2 = 10
// bytes. The data follows the kind the variant holds, while Reader::Row goes by the tag's type, so
// values must pass FitsItsType first or the row may not read back.
void PutRow(std::string& out, const PropRow& row) {
    PutU32(out, static_cast<uint32_t>(row.size()));
    for (const PropValue& value : row) {
        PutU32(out, value.tag);
        std::string data;
        if (const auto* number = std::get_if<int32_t>(&value.value))
            PutU32(data, static_cast<uint32_t>(*number));
        else if (const auto* text = std::get_if<std::string>(&value.value))
            data = *text;
        else if (const auto* bytes = std::get_if<Bytes>(&value.value))
            data.assign(bytes->begin(), bytes->end());
        PutU32(out, static_cast<uint32_t>(data.size()));
        out += data;
    }
}

// Consumes a view from the front, checking the length before each step. It owns no bytes, so the
// text behind the view must outlive it. After a failure the output may be half filled and has to
// be thrown away.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool U32(uint32_t* value) {
        if (rest_.size() < 4)
            return false;
        *value = 0;
        // The detour through unsigned char keeps a byte above 0x7F from being sign-extended over
        // the higher bits.
        for (int i = 0; i < 4; ++i)
            *value |= static_cast<uint32_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
        rest_.remove_prefix(4);
        return true;
    }
    bool Take(uint32_t size, std::string_view* part) {
        if (rest_.size() < size)
            return false;
        *part = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return true;
    }
    bool Row(PropRow* row) {
        uint32_t count = 0;
        // Nothing is reserved from the count: values are added as they are read, so a false count
        // below the limit just runs out of bytes and fails.
        if (!U32(&count) || count > kMaxCount)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            PropValue value;
            uint32_t size = 0;
            std::string_view data;
            if (!U32(&value.tag) || !U32(&size) || !Take(size, &data))
                return false;
            switch (PropType(value.tag)) {
            case PT_LONG:
            case PT_BOOLEAN: {
                Reader number(data);
                uint32_t n = 0;
                // A number must be exactly four bytes long; a longer one is refused rather than
                // cut.
                if (size != 4 || !number.U32(&n))
                    return false;
                value.value = static_cast<int32_t>(n);
                break;
            }
            case PT_STRING8:
                value.value = std::string(data);
                break;
            case PT_BINARY:
                value.value = Bytes(data.begin(), data.end());
                break;
            default:
                // One value of an unknown type makes the whole message unreadable, so a new type
                // has to be added here and in FitsItsType.
                return false;
            }
            row->push_back(std::move(value));
        }
        return true;
    }
    bool Rows(std::vector<PropRow>* rows) {
        uint32_t count = 0;
        if (!U32(&count) || count > kMaxCount)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            PropRow row;
            if (!Row(&row))
                return false;
            rows->push_back(std::move(row));
        }
        return true;
    }
    bool AtEnd() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

} // namespace

std::string EncodeMessage(const MessageData& message) {
    std::string out(kMagic);
    PutRow(out, message.props);
    PutU32(out, static_cast<uint32_t>(message.recipients.size()));
    for (const PropRow& row : message.recipients)
        PutRow(out, row);
    PutU32(out, static_cast<uint32_t>(message.attachments.size()));
    for (const PropRow& row : message.attachments)
        PutRow(out, row);
    return out;
}

std::optional<MessageData> DecodeMessage(std::string_view bytes) {
    if (bytes.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    Reader reader(bytes.substr(kMagic.size()));
    MessageData message;
    // The calls consume the bytes from left to right, so their order is the file's layout. Bytes
    // left over after the attachments also refuse the message.
    if (!reader.Row(&message.props) || !reader.Rows(&message.recipients) ||
        !reader.Rows(&message.attachments) || !reader.AtEnd())
        return std::nullopt;
    return message;
}

bool WriteMessageFile(const std::string& path, const MessageData& message) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        const std::string bytes = EncodeMessage(message);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Without the flush, a write error such as a full disk could show only at closing, after
        // the test below.
        out.flush();
        if (!out) {
            out.close();
            ::unlink(temporary.c_str());
            return false;
        }
    }
    // The block above has closed the stream, so all bytes are handed over before the rename. Both
    // names lie in one directory, hence on one file system, where the rename replaces an older
    // file in a single step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<MessageData> ReadMessageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    // An empty file gives an empty string here, which DecodeMessage refuses for lack of the
    // opening text.
    bytes << in.rdbuf();
    return DecodeMessage(bytes.str());
}

} // namespace winmapi
