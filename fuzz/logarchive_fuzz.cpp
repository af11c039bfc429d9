// Archives as the transfer blocks between the log server and the writer carry them: a query (the
// writer's request), a property collection, and texts and numbers in any mix.  Reads stop at the
// end and stay failed.
#include "logcommon/abstract_db.h"
#include "logcommon/archive.h"
#include "logcommon/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    logcommon::ArchiveReader in(data + 1, size - 1);
    if (data[0] & 2) {
        logcommon::CAbstractQuery query(nullptr, std::string());
        query.Load(in);
        return 0;
    }
    if (data[0] & 1) {
        logcommon::CProperties properties;
        logcommon::ObjectHeaderReader headers;
        properties.Load(in, headers);
        return 0;
    }
    for (unsigned step = data[0]; in.Ok() && in.Remaining() > 0; step = step * 5 + 1) {
        switch (step % 4) {
        case 0:
            in.GetText();
            break;
        case 1:
            in.GetDword();
            break;
        case 2:
            in.GetDouble();
            break;
        default:
            in.GetBytes(in.GetWord());
            break;
        }
    }
    return 0;
}
