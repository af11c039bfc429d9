// The scan of one object: its bytes (or its zip members) against the engine's signatures, the
// messages that report it, and the repairs asked for.
#pragma once
#include <cstdint>
#include <vector>
#include "engine.h"
#include "objectio.h"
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
    struct Hit {
        uint32_t signature;
        uint64_t firstEnd;
    };
    class HitCollector;

    bool AskStop();
    void ScanRaw(ObjectIo& io);
    void ScanArchive(ObjectIo& io, const std::string& name, const std::vector<ZipMember>& members);
    void Report(const std::vector<Hit>& hits, ObjectIo* io);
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
