// The stored forms of signatures, seals and sealed items.
#include "seal_format.h"

#include "notesrt/nsfdata.h"

#include <cstring>

namespace notesrt::seal {

// Low byte first whatever the host's order: 0x1234 is written as 34 12.
void Writer::Word(WORD w) {
    Byte(static_cast<BYTE>(w));
    Byte(static_cast<BYTE>(w >> 8));
}

void Writer::Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
}

// The length goes ahead as a WORD, so text may have at most 65535 bytes; Long carries a DWORD
// length for bigger values.
void Writer::Text(std::string_view text) {
    Word(static_cast<WORD>(text.size()));
    Bytes(text);
}

void Writer::Long(std::string_view bytes) {
    Dword(static_cast<DWORD>(bytes.size()));
    Bytes(bytes);
}

BYTE Reader::Byte() {
    std::string_view b = Take(1);
    return b.empty() ? 0 : static_cast<BYTE>(b[0]);
}

WORD Reader::Word() {
    // Read in a statement of its own, because the operands of | have no fixed order of evaluation
    // and the low byte must come first.
    WORD low = Byte();
    return static_cast<WORD>(low | Byte() << 8);
}

DWORD Reader::Dword() {
    DWORD low = Word();
    return low | static_cast<DWORD>(Word()) << 16;
}

std::string_view Reader::Take(size_t size) {
    // A failure sticks: after one short read, each later one gives an empty view or 0, so parsers
    // can read on and check at the end. Comparing with what remains, rather than adding size to
    // at_, keeps a huge size from wrapping round.
    if (!ok_ || in_.size() - at_ < size) {
        ok_ = false;
        return {};
    }
    at_ += size;
    // The view points into the input, which is why the parsers copy it into strings.
    return in_.substr(at_ - size, size);
}

std::string FormatSignature(const SignatureFields& fields) {
    Writer w;
    w.Byte(kFormat);
    w.Text(fields.signer);
    w.Bytes(&fields.when, sizeof fields.when);
    w.Word(static_cast<WORD>(fields.names.size()));
    for (const std::string& name : fields.names) {
        w.Text(name);
    }
    // Written last and without a length, since ParseSignature takes exactly keys::kSignatureSize
    // bytes.
    w.Bytes(fields.signature);
    return std::move(w.Out());
}

// On false, fields may be partly filled. Names are appended, so fields should start out empty.
bool ParseSignature(std::string_view payload, SignatureFields* fields) {
    Reader r(payload);
    if (r.Byte() != kFormat) {
        return false;
    }
    fields->signer = std::string(r.Text());
    std::string_view when = r.Take(sizeof(TIMEDATE));
    // After a short read the view is empty and there is nothing to copy from.
    if (r.Ok()) {
        std::memcpy(&fields->when, when.data(), sizeof(TIMEDATE));
    }
    WORD count = r.Word();
    // Testing Ok ends the loop at the first short read, however large the stored count.
    for (WORD i = 0; i < count && r.Ok(); ++i) {
        fields->names.emplace_back(r.Text());
    }
    fields->signature = std::string(r.Take(keys::kSignatureSize));
    return r.Done() && !fields->signer.empty() && fields->signer.size() <= MAXUSERNAME;
}

std::string FormatSeal(const SealFields& fields) {
    Writer w;
    w.Byte(kFormat);
    w.Bytes(fields.ephemeral.data(), fields.ephemeral.size());
    w.Word(static_cast<WORD>(fields.recipients.size()));
    for (const SealRecipient& recipient : fields.recipients) {
        w.Text(recipient.name);
        w.Long(recipient.wrappedKey);
    }
    w.Long(fields.cipher);
    return std::move(w.Out());
}

bool ParseSeal(std::string_view payload, SealFields* fields) {
    Reader r(payload);
    if (r.Byte() != kFormat) {
        return false;
    }
    // The size comes from the destination, as FormatSeal stores no length for it.
    std::string_view ephemeral = r.Take(fields->ephemeral.size());
    if (r.Ok()) {
        std::memcpy(fields->ephemeral.data(), ephemeral.data(), fields->ephemeral.size());
    }
    WORD count = r.Word();
    for (WORD i = 0; i < count && r.Ok(); ++i) {
        std::string name(r.Text());
        std::string key(r.Long());
        fields->recipients.push_back(SealRecipient{std::move(name), std::move(key)});
    }
    fields->cipher = std::string(r.Long());
    return r.Done();
}

// Unlike the other two forms, this one has no leading format byte.
std::string FormatSealedItems(const std::vector<SealedItem>& items) {
    Writer w;
    w.Word(static_cast<WORD>(items.size()));
    for (const SealedItem& item : items) {
        w.Text(item.name);
        w.Word(item.flags);
        w.Long(item.value);
    }
    return std::move(w.Out());
}

bool ParseSealedItems(std::string_view body, std::vector<SealedItem>* items) {
    Reader r(body);
    WORD count = r.Word();
    for (WORD i = 0; i < count && r.Ok(); ++i) {
        SealedItem item;
        item.name = std::string(r.Text());
        item.flags = r.Word();
        item.value = std::string(r.Long());
        // Judged only after a complete read; a short one leaves empty fields and is caught by the
        // final check.
        if (r.Ok() &&
            (item.name.empty() || item.name.size() > MAXITEMNAME || item.value.size() < sizeof(WORD))) {
            return false;
        }
        items->push_back(std::move(item));
    }
    // The count matches only if items was empty on entry.
    return r.Done() && items->size() == count;
}

} // namespace notesrt::seal
