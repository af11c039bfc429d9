// The scan of one object: its own bytes and, when asked, everything unpacked from it against the
// engine's signatures; the messages that report it, and the repairs asked for.
#pragma once
#include <cstdint>
#include <vector>
#include "engine.h"
#include "objectio.h"
#include "objecttree.h"
#include "params.h"

namespace txscan {

class Scanner {
  public:
    Scanner(const Engine& engine, const CallOptions& options, Caller& caller, AV_SCANRESULT* result);
    // AVERR_OK, AVERR_STOPPED or AVERR_IO.
    uint16_t Run();
    // Sends message 1048 for each signature of the asked file type.
    void ListSignatures();

  private:
    bool AskStop();
    // Counts bytes matched and asks whether to stop every so often; true when stopped.
    bool Progress(uint64_t bytes);
    // Matches the object's bytes; keeps them in *keep when it is not null.
    void ScanRaw(ObjectIo& io, ObjectNode& root, std::vector<uint8_t>* keep);
    // Reports what the object's members held, depth first.  A signature met in a member is
    // reported for the member only, not again for the containers around it.
    void ReportMembers(const ObjectNode& node);
    void ReportNode(const ObjectNode& node, ObjectIo* io);
    void ReportNotScanned(const ObjectNode& node);
    void Report(const std::vector<Hit>& hits, ObjectIo* io);
    void ReportForeign(const std::vector<std::string>& names);
    bool Reportable(const Signature& sig) const;
    bool Lingers();
    // Removes every occurrence of the signatures (repeats while removal leaves new ones); true when
    // none is left.
    bool Remove(ObjectIo& io, const std::vector<uint32_t>& signatures);
    bool FindRanges(ObjectIo& io, const std::vector<uint32_t>& signatures,
                    std::vector<std::pair<uint64_t, uint64_t>>* ranges);
    bool Compact(ObjectIo& io, const std::vector<std::pair<uint64_t, uint64_t>>& ranges);

    const Engine& m_engine;
    const CallOptions& m_options;
    Caller& m_caller;
    AV_SCANRESULT* m_result;
    bool m_stopped = false;
    uint64_t m_bytesSinceAsk = 0;
};

} // namespace txscan
