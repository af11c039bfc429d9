// The leaves of a MIME part as the engine's memory objects.  Nesting and the number of leaves are
// bounded: past either bound the rest goes to the engine whole, which takes mail apart itself.
#include "CVH_NS_MimeObjects.h"

#include "CVH_NS_ContentNames.h"
#include "base/mime/CVH_UT_MimeEntity.h"

namespace {

constexpr char kMailPrefix[] = "Subject: \nMIME-Version: \n";
constexpr char kPlainText[] = "Content-Type: text/plain\r\n";
constexpr int kMaxDepth = 16;
constexpr size_t kMaxObjects = 256;

// The headers from their first field on: blank lines and delimiter lines before it are no fields.
std::string_view FromFirstField(std::string_view headers) {
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t end = headers.find('\n', pos);
        size_t next = end == std::string_view::npos ? headers.size() : end + 1;
        std::string_view line = headers.substr(pos, next - pos);
        while (!line.empty() &&
               (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (!line.empty() && line.substr(0, 2) != "--")
            break;
        pos = next;
    }
    return headers.substr(pos);
}

bool EndsWithBlankLine(std::string_view text) {
    return text.size() >= 2 && text.back() == '\n' &&
           (text[text.size() - 2] == '\n' || (text.size() >= 3 && text.substr(text.size() - 3) == "\n\r\n"));
}

class ObjectList {
  public:
    // Hands the leaves of the entity at the nesting depth.
    void Walk(std::string_view headers, std::string_view body, int iDepth) {
        if (body.empty() || m_objects.size() > kMaxObjects)
            return;
        const VH_MIME_TRANSFER encoding = MimeTransferEncodingOf(headers);
        if (MimeMediaType(headers).compare(0, 10, "multipart/") == 0 && iDepth < kMaxDepth) {
            std::string field, boundary;
            std::vector<VH_MIME_ENTITY> parts;
            MimeHeaderField(headers, "content-type", &field);
            // An encoded multipart body hides its delimiters: it goes whole, and unread unless the
            // engine finds something in it.
            if (encoding == VH_MIME_IDENTITY && MimeParameter(field, "boundary", &boundary) &&
                MimeSplitMultipart(body, boundary, &parts)) {
                for (const VH_MIME_ENTITY& part : parts)
                    Walk(part.headers, part.body, iDepth + 1);
            } else {
                Add(headers, body, TRUE);
            }
            return;
        }
        Add(headers, body, encoding == VH_MIME_UNKNOWN ? TRUE : FALSE);
    }
    std::vector<VH_MIME_OBJECT> Take(std::string_view headers, std::string_view body) {
        if (m_objects.size() > kMaxObjects) {
            m_objects.clear();
            Add(headers, body, FALSE);
        }
        return std::move(m_objects);
    }

  private:
    void Add(std::string_view headers, std::string_view body, BOOL bUnread) {
        VH_MIME_OBJECT object;
        object.strBytes = VHMimeObjectHead(headers);
        object.strBytes += body;
        object.strBytes.push_back('\0');
        object.bUnread = bUnread;
        object.strFileName = VHMimePartFileName(headers);
        m_objects.push_back(std::move(object));
    }

    std::vector<VH_MIME_OBJECT> m_objects;
};

} // namespace

std::string VHMimeObjectHead(std::string_view headers) {
    std::string head = kMailPrefix;
    std::string_view fields = FromFirstField(headers);
    if (fields.empty())
        return head + kPlainText + "\r\n";
    head += fields;
    // The engine reads a body only after the blank line that ends the headers.
    if (!EndsWithBlankLine(fields))
        head += fields.back() == '\n' ? "\r\n" : "\r\n\r\n";
    return head;
}

std::string VHMimePartFileName(std::string_view headers) {
    std::string field, name;
    if (MimeHeaderField(headers, "content-disposition", &field))
        MimeParameter(field, "filename", &name);
    if (name.empty() && MimeHeaderField(headers, "content-type", &field))
        MimeParameter(field, "name", &name);
    return VHDecodeHeaderText(name.data(), static_cast<DWORD>(name.size()));
}

std::vector<VH_MIME_OBJECT> VHMimePartObjects(std::string_view headers, std::string_view body) {
    ObjectList list;
    list.Walk(headers, body, 0);
    return list.Take(headers, body);
}
